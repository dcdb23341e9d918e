// A mail as the item window showed it and as outside readers read its file, in the same line
// form, so that one comparison covers every value: Python's email package for Internet mail
// files, @kenjiuno/msgreader for .msg files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/utf.h"
#include "tests/common/command_line.h"
#include "tests/common/hex_text.h"
#include "tests/common/outside_readers.h"
#include "vnoutlook/simulation.h"

namespace shownmail {

// The mail as the reading pane shows it, one line each: subject, sender, recipients, times in
// UTC, importance, the text inside the HTML body's <body> (else the plain text, line ends as
// "\n"; empty for a mail with neither, as an opaque signed one), then each section that is not
// the body, in file order, as an attachment by value: the file name (an enclosed mail is named
// by its subject, spaces as '_', with ".eml"), size, content id and bytes in hexadecimal (an
// enclosed mail's bytes as they stand in the file); the attachment lines sorted. A mail
// without "Received" was received when it was sent.
constexpr const char* kMailFileScript = R"PY(
import sys, re, datetime, email, email.utils, email.policy
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
def iso(text): return email.utils.parsedate_to_datetime(text).astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
print('subject=' + str(m['subject']))
print('sender=' + m['from'].addresses[0].display_name)
for h, kind in (('to', 1), ('cc', 2)):
    for a in (m[h].addresses if m[h] else ()):
        print('recipient=%d|%s|%s' % (kind, a.display_name, a.addr_spec))
print("sent=" + iso(str(m["date"])))
received = m.get_all('received')
print('received=' + iso(received[0].rsplit(';', 1)[1] if received else str(m['date'])))
print('importance=%d' % {'low': 0, 'normal': 1, 'high': 2}[str(m.get('importance', 'normal')).lower()])
leaves = []
def walk(node):
    if node.is_multipart() and node.get_content_type() != 'message/rfc822':
        for p in node.iter_parts(): walk(p)
    else:
        leaves.append(node)
walk(m)
body = next((p for p in leaves if p.get_content_type() == 'text/html'), None) or \
       next((p for p in leaves if p.get_content_type() == 'text/plain' and not p.is_attachment()), None)
text = body.get_content().replace('\r\n', '\n') if body is not None else ''
if body is not None and body.get_content_type() == 'text/html':
    text = re.search(r'<body>(.*)</body>', text, re.S).group(1)
print('body=' + text.rstrip('\n'))
attachments = []
enclosed = iter(re.findall(rb'Content-Type: message/rfc822\r\n(?:[^\r\n]+\r\n)*\r\n(.*?)\r\n--', raw, re.S))
for p in leaves:
    if p is body: continue
    if p.get_content_type() == 'message/rfc822':
        data = next(enclosed)
        # An 8-bit header of the enclosed mail in its own charset.
        subject = re.search(rb'^Subject: ([^\r\n]*)', data, re.M).group(1).decode(p.get_content().get_content_charset())
        name = subject.replace(' ', '_') + '.eml'
    else:
        name, data = p.get_filename(), p.get_payload(decode=True)
    cid = (p.get('content-id') or '').strip('<>')
    attachments.append('attachment=%s|1|%d|%s|%s' % (name, len(data), cid, data.hex()))
for line in sorted(attachments, key=lambda text: text.encode()): print(line)
)PY";

// A .msg file as @kenjiuno/msgreader reads it, one line each: subject, sender, recipients
// ("type|name|address", types as the item window's numbers), sent and received times, the plain
// body (line ends as "\n"), then each attachment in the file's order with its long file name,
// size and bytes in hexadecimal.
constexpr const char* kMsgFileScript = R"JS(
const fs = require('fs');
const MsgReader = require(process.argv[2] + '/@kenjiuno/msgreader').default;
const reader = new MsgReader(fs.readFileSync(process.argv[3]));
const data = reader.getFileData();
if (data.error) { console.log('error=' + data.error); process.exit(1); }
const iso = (text) => text ? new Date(text).toISOString().replace(/\.\d+Z$/, 'Z') : 'none';
const kinds = {to: 1, cc: 2, bcc: 3};
console.log('subject=' + (data.subject || ''));
console.log('sender=' + (data.senderName || ''));
for (const r of data.recipients || []) console.log('recipient=' + kinds[r.recipType] + '|' + r.name + '|' + r.email);
console.log('sent=' + iso(data.clientSubmitTime));
console.log('received=' + iso(data.messageDeliveryTime));
console.log('body=' + (data.body || '').replace(/\r\n/g, '\n').replace(/\n+$/, ''));
for (const a of data.attachments || []) {
  const content = Buffer.from(reader.getAttachment(a).content);
  console.log('attachment=' + a.fileName + '|' + content.length + '|' + content.toString('hex'));
}
)JS";

inline std::string Utf8(const std::u16string& text) { return vnp::Utf16ToUtf8(text.c_str()); }

inline std::string IsoOf(long long fileTime) {
  FILETIME time{static_cast<DWORD>(fileTime & 0xFFFFFFFF), static_cast<DWORD>(static_cast<ULONGLONG>(fileTime) >> 32)};
  SYSTEMTIME utc{};
  if (fileTime == 0 || !FileTimeToSystemTime(&time, &utc)) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                utc.wMinute, utc.wSecond);
  return text;
}

// The plain text as the readers give it: no '\r', no line ends at its end.
inline std::string PlainText(const std::u16string& text) {
  std::string plain;
  for (char c : Utf8(text))
    if (c != '\r') plain.push_back(c);
  while (!plain.empty() && plain.back() == '\n') plain.pop_back();
  return plain;
}

// The lines both scripts begin with: subject, sender, recipients, sent and received times.
inline std::string HeaderLines(const vnoutlook::sim::DisplayedItem& shown) {
  std::string lines = "subject=" + Utf8(shown.subject) + "\nsender=" + Utf8(shown.sender) + "\n";
  for (const vnoutlook::sim::ShownRecipient& r : shown.recipients)
    lines += "recipient=" + std::to_string(r.type) + "|" + Utf8(r.name) + "|" + Utf8(r.address) + "\n";
  lines += "sent=" + IsoOf(shown.sentTime) + "\nreceived=" + IsoOf(shown.receivedTime) + "\n";
  return lines;
}

// The same lines as kMailFileScript's, from what the item window read.
inline std::string MailFileLines(const vnoutlook::sim::DisplayedItem& shown) {
  std::string lines = HeaderLines(shown);
  // A mail without an importance is shown as normal.
  lines += "importance=" + std::to_string(shown.importance < 0 ? 1 : shown.importance) + "\n";
  std::string body;
  if (!shown.html.empty()) {
    const size_t open = shown.html.find("<body>");
    const size_t close = shown.html.rfind("</body>");
    if (open != std::string::npos && close != std::string::npos && close > open)
      body = shown.html.substr(open + 6, close - open - 6);
    while (!body.empty() && body.back() == '\n') body.pop_back();
  } else {
    body = PlainText(shown.body);
  }
  lines += "body=" + body + "\n";
  std::vector<std::string> attachments;
  for (const vnoutlook::sim::ShownAttachment& a : shown.attachments)
    attachments.push_back("attachment=" + Utf8(a.name) + "|" + std::to_string(a.method) + "|" +
                          std::to_string(a.size) + "|" + Utf8(a.contentId) + "|" + vntest::LowerHex(a.bytes) + "\n");
  std::sort(attachments.begin(), attachments.end());
  for (const std::string& line : attachments) lines += line;
  return lines;
}

// The same lines as kMsgFileScript's, from what the item window read.
inline std::string MsgFileLines(const vnoutlook::sim::DisplayedItem& shown) {
  std::string lines = HeaderLines(shown);
  lines += "body=" + PlainText(shown.body) + "\n";
  for (const vnoutlook::sim::ShownAttachment& a : shown.attachments)
    lines += "attachment=" + Utf8(a.name) + "|" + std::to_string(a.bytes.size()) + "|" + vntest::LowerHex(a.bytes) + "\n";
  return lines;
}

inline bool HaveMsgReader() {
  return access("/usr/bin/node", X_OK) == 0 && !vntest::NodeModules().empty() &&
         access((vntest::NodeModules() + "/@kenjiuno/msgreader/package.json").c_str(), R_OK) == 0;
}

// What the script (run by `program`, "/usr/bin/python3" or "/usr/bin/node" with the npm
// folder) prints for the file; `scratch` holds the script and its errors.
inline std::string OutsideRead(const std::string& program, const char* script, const std::string& file,
                               const std::string& scratch) {
  const bool node = program.find("node") != std::string::npos;
  const std::string scriptFile = scratch + (node ? "/read.cjs" : "/read.py");
  std::ofstream(scriptFile) << script;
  const vntest::CommandOutcome read = vntest::RunCommand(
      program + " " + vntest::ShellQuoted(scriptFile) + " " +
          (node ? vntest::ShellQuoted(vntest::NodeModules()) + " " : std::string()) + vntest::ShellQuoted(file),
      scratch + "/reader-stderr.txt");
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  return read.out;
}

// Both texts line by line, each differing line shown cut short (attachment bytes run long).
inline void ExpectSameLines(const std::string& ours, const std::string& theirs) {
  constexpr size_t kShown = 160;
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  const std::vector<std::string> a = split(ours), b = split(theirs);
  EXPECT_EQ(a.size(), b.size()) << "ours:\n" << ours.substr(0, 2000) << "\ntheirs:\n" << theirs.substr(0, 2000);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    EXPECT_TRUE(a[i] == b[i]) << "line " << i << "\n ours:   " << a[i].substr(0, kShown) << " (" << a[i].size()
                              << " chars)\n theirs: " << b[i].substr(0, kShown) << " (" << b[i].size() << " chars)"
                              << "\n ours end:   " << a[i].substr(a[i].size() > kShown ? a[i].size() - kShown : 0)
                              << "\n theirs end: " << b[i].substr(b[i].size() > kShown ? b[i].size() - kShown : 0);
}

}  // namespace shownmail
