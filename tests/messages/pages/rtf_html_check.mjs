// Outside readers for summary_bodies_test.cpp: <in> <out> decompresses the compressed RTF
// in <in> with @kenjiuno/decompressrtf, takes the HTML out of its encapsulation with
// rtf-stream-parser and writes it to <out> as UTF-8.
import { createRequire } from "module";
import { readFileSync, writeFileSync } from "fs";

const require = createRequire(process.env.VN_NODE_MODULES + "/");
const { decompressRTF } = require("@kenjiuno/decompressrtf");
const { deEncapsulateSync } = require("rtf-stream-parser");
const iconv = require("iconv-lite");

const [input, output] = process.argv.slice(2);
const rtf = Buffer.from(decompressRTF(Array.from(readFileSync(input))));
const result = deEncapsulateSync(rtf, { decode: (bytes, encoding) => iconv.decode(bytes, encoding), mode: "html" });
writeFileSync(output, result.text, "utf8");
