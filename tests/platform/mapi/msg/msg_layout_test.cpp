// The written bytes as an independent reader of compound files sees them: element names,
// property-stream headers and entries, value streams, numbering, embedded messages and the
// named-property mapping with its hash buckets (python3-olefile).
#include <unistd.h>

#include <fstream>

#include "msg_test_support.h"
#include "tests/common/outside_readers.h"

namespace {

using vntest::Binary;
using vntest::kCustomSet;
using vntest::kInternetHeaders;
using vntest::kMultiStrings;
using vntest::kPsMapi;
using vntest::kPublicStrings;
using vntest::Long;
using vntest::MapiBuffer;
using vntest::MsgFixture;
using vntest::Narrow;
using vntest::Ptr;
using vntest::Set;
using vntest::Wide;

// Writes one message with the library and lets a Python script based on olefile check the
// resulting compound file, so a mistake shared by the library's own writer and reader would still
// show. The script compares streams, lengths and counters with literal numbers, so the data and
// the order of calls in the test must match it. It stops at the first failed assertion and prints
// OK only at its end. Recipients are added through a helper used for both the outer and the
// embedded message.
constexpr ULONG kMultiBinaries = PROP_TAG(PT_MV_BINARY, 0x6721);

// Checks the layout; prints OK or the first difference.
constexpr const char* kLayoutCheck = R"PY(
import struct, sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
def stream(*path): return ole.openstream('/'.join(path)).read()
def entries(data, header):
    assert (len(data) - header) % 16 == 0, 'property stream length %d' % len(data)
    assert data[:8] == b'\0' * 8, 'reserved bytes'
    out = {}
    for at in range(header, len(data), 16):
        tag, flags, value = struct.unpack_from('<IIQ', data, at)
        assert flags == 6, 'flags of %08X' % tag
        out[tag] = value
    return out

assert ole.root.clsid.upper() == '00020D0B-0000-0000-C000-000000000046', ole.root.clsid
root = stream('__properties_version1.0')
assert struct.unpack_from('<IIII', root, 8) == (2, 2, 2, 2), struct.unpack_from('<IIII', root, 8)
assert root[24:32] == b'\0' * 8
top = entries(root, 32)
subject = stream('__substg1.0_0037001F')
assert subject == 'Grüße \U0001F600'.encode('utf-16-le'), subject
assert top[0x0037001F] & 0xFFFFFFFF == len(subject) + 2
assert stream('__substg1.0_1000001E') == b'plain caf\xe9'
assert top[0x1000001E] & 0xFFFFFFFF == len(b'plain caf\xe9') + 1
assert top[0x00170003] & 0xFFFFFFFF == 2
lengths = stream('__substg1.0_6720101F')
assert struct.unpack('<II', lengths) == (4, 6), lengths
assert stream('__substg1.0_6720101F-00000000') == 'a'.encode('utf-16-le') + b'\0\0'
assert stream('__substg1.0_6720101F-00000001') == 'bc'.encode('utf-16-le') + b'\0\0'
assert top[0x6720101F] & 0xFFFFFFFF == 8
assert struct.unpack('<IIII', stream('__substg1.0_67211102')) == (3, 0, 0, 0)
assert stream('__substg1.0_67211102-00000000') == b'xyz'
assert stream('__substg1.0_0E1D001F') == b'', 'an empty string is a zero-length stream'
assert top[0x0E1D001F] & 0xFFFFFFFF == 2

for number in ('00000000', '00000001'):
    recipient = entries(stream('__recip_version1.0_#' + number, '__properties_version1.0'), 8)
    assert recipient[0x30000003] & 0xFFFFFFFF == int(number, 16)
assert stream('__recip_version1.0_#00000001', '__substg1.0_3001001F') == 'Cc Person'.encode('utf-16-le')

first = entries(stream('__attach_version1.0_#00000000', '__properties_version1.0'), 8)
assert first[0x37050003] & 0xFFFFFFFF == 1
assert stream('__attach_version1.0_#00000000', '__substg1.0_37010102') == bytes(range(256)) * 20
second = entries(stream('__attach_version1.0_#00000001', '__properties_version1.0'), 8)
assert second[0x3701000D] & 0xFFFFFFFF == 0xFFFFFFFF
embedded = stream('__attach_version1.0_#00000001', '__substg1.0_3701000D', '__properties_version1.0')
assert struct.unpack_from('<IIII', embedded, 8) == (1, 0, 1, 0), struct.unpack_from('<IIII', embedded, 8)
entries(embedded, 24)
assert ole.exists('__attach_version1.0_#00000001/__substg1.0_3701000D/__recip_version1.0_#00000000')
assert not ole.exists('__attach_version1.0_#00000001/__substg1.0_3701000D/__nameid_version1.0')

guids = stream('__nameid_version1.0', '__substg1.0_00020102')
import uuid
assert guids == uuid.UUID('00020386-0000-0000-C000-000000000046').bytes_le + uuid.UUID('12345678-9ABC-DEF0-1122-334455667788').bytes_le
named = stream('__nameid_version1.0', '__substg1.0_00030102')
assert struct.unpack('<IIII', named) == (0, (0 << 16) | (3 << 1) | 1, 0x8233, (1 << 16) | (4 << 1)), named.hex()
strings = stream('__nameid_version1.0', '__substg1.0_00040102')
assert strings == struct.pack('<I', 16) + 'X-Mailer'.encode('utf-16-le'), strings
assert stream('__nameid_version1.0', '__substg1.0_100F0102') == struct.pack('<II', 0xFF504E89, 7)
bucket = 0x1000 + ((0x8233 ^ (4 << 1)) % 0x1F)
assert stream('__nameid_version1.0', '__substg1.0_%04X0102' % bucket) == struct.pack('<II', 0x8233, (1 << 16) | 8)
print('OK')
)PY";

class MsgLayoutTest : public MsgFixture {};

void AddRecipients(IMessage* message, std::initializer_list<std::pair<const char16_t*, ULONG>> people) {
  // All rows are completed before any pointer to them is taken, since a growing vector could move
  // what the address list points at.
  std::vector<std::vector<SPropValue>> values;
  for (const auto& [name, type] : people) {
    values.push_back({Wide(PR_DISPLAY_NAME_W, name), Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type))});
  }
  // An ADRLIST ends in a variable number of entries, so its room is computed from the count and
  // held in a byte vector that frees itself.
  std::vector<BYTE> block(CbNewADRLIST(static_cast<ULONG>(values.size())));
  auto* list = reinterpret_cast<LPADRLIST>(block.data());
  list->cEntries = static_cast<ULONG>(values.size());
  // Each entry borrows the property array of its row; the vectors stay alive until
  // ModifyRecipients has returned.
  for (size_t i = 0; i < values.size(); ++i) list->aEntries[i] = {0, static_cast<ULONG>(values[i].size()), values[i].data()};
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, list), S_OK);
}

TEST_F(MsgLayoutTest, OlefileSeesThePublishedLayout) {
  VN_REQUIRE_OUTSIDE_READER(access("/usr/bin/python3", X_OK) == 0, "python3-olefile is not installed");
  const std::u16string path = folder_(u"layout.msg");
  {
    Ptr<IStorage> storage;
    Ptr<IMessage> message;
    ASSERT_EQ(CreateFile(path, storage, message), S_OK);
    MAPINAMEID mailer{const_cast<LPGUID>(&kInternetHeaders), MNID_STRING, {}};
    mailer.Kind.lpwstrName = const_cast<LPWSTR>(u"X-Mailer");
    MAPINAMEID numeric{const_cast<LPGUID>(&kCustomSet), MNID_ID, {}};
    numeric.Kind.lID = 0x8233;
    LPMAPINAMEID names[2] = {&mailer, &numeric};
    MapiBuffer<SPropTagArray> tags;
    // The order of the names matters to the script: X-Mailer gets index 0 and 0x8233 index 1. For
    // the numeric name the script computes the bucket as (0x8233 ^ 8) % 0x1F, which is 14, so its
    // entry is expected in stream 100E.
    ASSERT_EQ(message->GetIDsFromNames(2, names, MAPI_CREATE, tags.out()), S_OK);
    // The script expects lengths that include the terminator, two bytes per unit: 4 for "a" and 6
    // for "bc". The property entry itself holds 8, the size of the two lengths together.
    LPWSTR strings[2] = {const_cast<LPWSTR>(u"a"), const_cast<LPWSTR>(u"bc")};
    SPropValue multiStrings{};
    multiStrings.ulPropTag = kMultiStrings;
    multiStrings.Value.MVszW = {2, strings};
    // Each binary takes eight bytes in the length stream, its size followed by a zero, so these
    // two give 3, 0, 0, 0.
    SBinary binaries[2] = {{3, reinterpret_cast<LPBYTE>(const_cast<char*>("xyz"))}, {0, nullptr}};
    SPropValue multiBinaries{};
    multiBinaries.ulPropTag = kMultiBinaries;
    multiBinaries.Value.MVbin = {2, binaries};
    // String streams have no terminator, but the sizes in the property entries count one. The
    // subject has eight UTF-16 units, so 16 bytes are stored and 18 recorded; the 8-bit body has
    // 10 and 11, and the empty normalized subject 0 and 2.
    ASSERT_EQ(Set(message.get(), {Wide(PR_SUBJECT_W, u"Grüße \U0001F600"), Narrow(PR_BODY_A, "plain caf\xE9"),
                                  Long(PR_IMPORTANCE, 2), multiStrings, multiBinaries,
                                  Wide(PR_NORMALIZED_SUBJECT_W, u""),
                                  Wide(PROP_TAG(PT_UNICODE, PROP_ID(tags.p->aulPropTag[0])), u"mailer 1.0")}),
              S_OK);
    // Recipients are numbered from 0 in the order added, and the script looks for "Cc Person"
    // under number 1.
    AddRecipients(message.get(), {{u"To Person", MAPI_TO}, {u"Cc Person", MAPI_CC}});
    std::string data;
    // 20 rounds of 256 values make 5,120 bytes, above the usual 4,096-byte limit for small streams
    // in a compound file. Every byte value occurs, so any text conversion would show.
    for (int i = 0; i < 20; ++i) {
      for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
    }
    Ptr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Binary(PR_ATTACH_DATA_BIN, data)}), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    ASSERT_EQ(Set(attach.get(), {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG)}), S_OK);
    Ptr<IMessage> inner;
    // The embedded message lives in a storage inside the second attachment. Its property header is
    // 24 bytes long against 32 for the outer message, and its names are not mapped separately.
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                   inner.AsUnknownOut()),
              S_OK);
    ASSERT_EQ(Set(inner.get(), {Wide(PR_SUBJECT_W, u"inner")}), S_OK);
    AddRecipients(inner.get(), {{u"Inner", MAPI_TO}});
    // Saves run from the inside out: the embedded message, its attachment, then the outer message,
    // so each level has its content before the one that contains it is saved.
    ASSERT_EQ(inner->SaveChanges(0), S_OK);
    ASSERT_EQ(attach->SaveChanges(0), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  const std::string script = folder_.hostPath("check_layout.py");
  // The temporary stream is destroyed at the end of this statement, which closes the script file
  // before Python is started on it.
  std::ofstream(script) << kLayoutCheck;
  int status = 0;
  const std::string output =
      vntest::RunCommand("/usr/bin/python3 " + script + " " + folder_.hostPath("layout.msg"), &status);
  // Tested before the status, so that an absent olefile module is reported as a missing reader and
  // not as a layout error.
  VN_REQUIRE_OUTSIDE_READER(output.find("No module named 'olefile'") == std::string::npos,
                            "python3-olefile is missing");
  EXPECT_EQ(status, 0) << output;
  // The status shows that no assertion failed; this output shows that the script reached its last
  // line.
  EXPECT_EQ(output, "OK\n");
}

}  // namespace
