// Outside compressed-RTF checkers for rtf_crosscheck_test.cpp.
//   decompress <in> <out>: decompress <in> with @kenjiuno/decompressrtf into <out>.
//   oxmsg <blob> <rtf>: let @tutao/oxmsg write a message with an HTML body; save its
//   PR_RTF_COMPRESSED stream to <blob> and that stream decompressed by @kenjiuno to <rtf>.
import { createRequire } from "module";
import { readFileSync, writeFileSync } from "fs";

const modules = process.env.VN_NODE_MODULES;
const require = createRequire(modules + "/");
const { decompressRTF } = require("@kenjiuno/decompressrtf");
const [mode, first, second] = process.argv.slice(2);

if (mode === "decompress") {
  writeFileSync(second, Buffer.from(decompressRTF(Array.from(readFileSync(first)))));
} else if (mode === "oxmsg") {
  const { Email, CFB } = await import(modules + "/@tutao/oxmsg/dist/index.js");
  const email = new Email(true).subject("check").bodyHtml("<p>Hello {world} \\ caf\u00e9</p><p>Second</p>");
  const container = CFB.read(email.msg(), { type: "array" });
  const entry = CFB.find(container, "__substg1.0_10090102");
  if (!entry) throw new Error("no PR_RTF_COMPRESSED stream");
  const blob = Buffer.from(entry.content);
  writeFileSync(first, blob);
  writeFileSync(second, Buffer.from(decompressRTF(Array.from(blob))));
} else {
  throw new Error("usage: decompress <in> <out> | oxmsg <blob> <rtf>");
}
