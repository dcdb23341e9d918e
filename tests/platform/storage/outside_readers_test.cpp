// Files checked by independent programs: what we write is read back by python3-olefile and
// olecfexport, what gsf and the npm package cfb write is read by us, and files with the
// quirks of other writers read the same through us as through olefile and cfb.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/common/joined_text.h"
#include "image_map.h"
#include "storage_test_support.h"
#include "tests/common/outside_readers.h"

namespace {

using vntest::kExclusiveRead;
using vntest::kExclusiveWrite;
using vntest::Ptr;
using vntest::ScratchFolder;

// The bytes of a test stream: a pattern both sides can regenerate.
std::string Pattern(int seed, size_t size) {
  std::string bytes(size, '\0');
  // Without the i >> 8 term the bytes would repeat every 256, and swapped sectors could go
  // unnoticed. With seed 1, byte 0 is 7 and byte 256 is 8. A byte does not depend on the stream's
  // size, so a shortened stream still matches. The Python and JavaScript checks repeat this
  // formula and must change along with it.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

// One stream a file must hold. The contents are not stored: Pattern(seed, size) rebuilds them on
// either side. The path starts below the root, without a leading slash.
struct Expected {
  std::string path;  // "Sub/inner"
  int seed;
  size_t size;
};

// Runs the command through the shell and collects its error output together with its normal
// output, so a script's error text ends up in the test's failure message. The status is the raw
// value from pclose, which is 0 when the command exits with 0, or -1 when the pipe could not be
// opened.
std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  *status = pclose(pipe);
  return output;
}

// access does not search PATH, so the program has to be given with its full path.
bool HostHas(const char* program) { return access(program, X_OK) == 0; }

// Also used for binary images: the stream is opened in binary mode and the string's full length is
// written, zero bytes included.
void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// STGM_CREATE replaces a stream that already has this name, which the change runs below rely on to
// rewrite streams. The stream is released on return, before the caller commits the storage.
HRESULT PutStream(IStorage* storage, const std::u16string& name, const std::string& bytes) {
  Ptr<IStream> stream;
  HRESULT hr = storage->CreateStream(name.c_str(), kExclusiveWrite | STGM_CREATE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  return stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
}

// Widens char by char without decoding, which is right for the ASCII names used here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Writes a file with streams around every size boundary, nested storages and a wide level.
std::vector<Expected> WriteSample(const std::u16string& path, ULONG sector_size) {
  std::vector<Expected> expected;
  // The sector size picks the format version: 512 gives version 3 and 4096 gives version 4.
  STGOPTIONS options{STGOPTIONS_VERSION, 0, sector_size, nullptr};
  Ptr<IStorage> root;
  EXPECT_EQ(StgCreateStorageEx(path.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                               STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage, reinterpret_cast<void**>(&root)),
            S_OK);
  // The expectation above does not end the function, and the calls below would go through a null
  // pointer.
  if (!root) return expected;
  int seed = 0;
  for (size_t size : {0, 1, 64, 100, 4095, 4096, 4097, 70000}) {
    std::string name = "s" + std::to_string(size);
    // The seed goes up with each stream and is recorded right after the write, so two streams with
    // the same size still differ.
    EXPECT_EQ(PutStream(root.get(), Wide(name), Pattern(++seed, size)), S_OK);
    expected.push_back({name, seed, size});
  }
  Ptr<IStorage> sub, deep;
  // Sub is transacted, so what is written in it, Deep included, reaches the root with Sub's own
  // commit.
  EXPECT_EQ(root->CreateStorage(u"Sub", STGM_TRANSACTED | kExclusiveWrite, 0, 0, &sub), S_OK);
  EXPECT_EQ(PutStream(sub.get(), u"inner", Pattern(++seed, 5000)), S_OK);
  expected.push_back({"Sub/inner", seed, 5000});
  EXPECT_EQ(sub->CreateStorage(u"Deep", kExclusiveWrite, 0, 0, &deep), S_OK);
  EXPECT_EQ(PutStream(deep.get(), u"x", Pattern(++seed, 3)), S_OK);
  expected.push_back({"Sub/Deep/x", seed, 3});
  // These 300 streams give one level a large sibling tree. At 10 to 309 bytes each, they all live
  // in the mini stream.
  for (int i = 0; i < 300; ++i) {
    std::string name = vntest::JoinedText("m", std::to_string(i));
    EXPECT_EQ(PutStream(sub.get(), Wide(name), Pattern(++seed, 10 + i)), S_OK);
    expected.push_back({"Sub/" + name, seed, static_cast<size_t>(10 + i)});
  }
  // The order runs from the inside out: Deep is released, Sub commits into the root, and the
  // root's commit writes the file. Leaving out Sub's commit would lose its streams when it is
  // released.
  deep.Reset();
  EXPECT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
  sub.Reset();
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  return expected;
}

// The list the checking scripts read: path, seed and size per line, tab-separated.
void WriteExpectedList(const std::string& path, const std::vector<Expected>& expected) {
  std::ostringstream list;
  for (const Expected& e : expected) list << e.path << '\t' << e.seed << '\t' << e.size << '\n';
  WriteFileText(path, list.str());
}

// How a sample file came to be: written by one commit, or reopened afterwards and changed by
// many commits and reverts (streams grown and shrunk across the 4096-byte mini-stream
// boundary, replaced, added and removed), so that most commits reuse sectors freed before;
// or by a long random run of such changes, renames too, most commits writing only what changed.
enum class History { kOneCommit, kManyCommitsAndReverts, kLongRandomRun };

// Follows what PutStream does to the file: an existing path gets the new seed and size, a new path
// is appended.
void SetExpected(std::vector<Expected>& expected, const std::string& path, int seed, size_t size) {
  auto it = std::find_if(expected.begin(), expected.end(), [&](const Expected& e) { return e.path == path; });
  if (it == expected.end())
    expected.push_back({path, seed, size});
  else
    *it = {path, seed, size};
}

// Each change to the file is paired with the same change to `expected`, except in rounds that end
// in a revert. An ASSERT that fails leaves this function but not its caller, which then goes on
// with the list as it stands.
void ChangeByManyCommits(const std::u16string& path, std::vector<Expected>& expected) {
  Ptr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0,
                           &root),
            S_OK);
  constexpr int kRounds = 40;
  int seed = 1000;
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 4, 9 and so on up to 39 are reverted, 8 of the 40, so the run ends with a revert.
    const bool reverted = round % 5 == 4;
    // Across the boundary and back: 4095 grows past it on even rounds and shrinks on odd ones.
    const size_t crossing = round % 2 == 0 ? 4097 + 97 * round : 4000 - 13 * round;
    ASSERT_EQ(PutStream(root.get(), u"s4095", Pattern(++seed, crossing)), S_OK);
    if (!reverted) SetExpected(expected, "s4095", seed, crossing);
    // Shrinks from 70000 to 11500 bytes over the rounds and so stays in regular sectors, needing
    // fewer of them as it goes.
    const size_t large = 70000 - 1500 * round;
    ASSERT_EQ(PutStream(root.get(), u"s70000", Pattern(++seed, large)), S_OK);
    if (!reverted) SetExpected(expected, "s70000", seed, large);
    const std::string added = "r" + std::to_string(round);
    // Round 0 adds an empty stream, and the largest, in round 39, has 1950 bytes.
    ASSERT_EQ(PutStream(root.get(), Wide(added), Pattern(++seed, 50 * round)), S_OK);
    if (!reverted) SetExpected(expected, added, seed, 50 * round);
    {
      Ptr<IStorage> sub;
      ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, STGM_TRANSACTED | kExclusiveWrite, nullptr, 0, &sub), S_OK);
      // Takes m0, m7, m14 and so on from at most 309 bytes to 5000 or more, out of the mini
      // stream. The removals below work down from m299 and meet this series: round 33 removes m266
      // and round 38 creates it again.
      const std::string grown = vntest::JoinedText("m", std::to_string(round * 7));
      ASSERT_EQ(PutStream(sub.get(), Wide(grown), Pattern(++seed, 5000 + round)), S_OK);
      if (!reverted) SetExpected(expected, "Sub/" + grown, seed, 5000 + round);
      const std::string removed = vntest::JoinedText("m", std::to_string(299 - round));
      ASSERT_EQ(sub->DestroyElement(Wide(removed).c_str()), S_OK);
      if (!reverted) std::erase_if(expected, [&](const Expected& e) { return e.path == "Sub/" + removed; });
      // This commit reaches the root's pending state, not the file, so a revert of the root undoes
      // it too. Sub is released at the end of the block, so it is not open while the root commits
      // or reverts.
      ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
    }
    if (reverted)
      ASSERT_EQ(root->Revert(), S_OK);
    else
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  // What this opening reads after all of it is what the others must read.
  for (const Expected& e : expected) {
    // Streams inside Sub are left to the outside readers; this loop opens names directly under the
    // root.
    if (e.path.find('/') != std::string::npos) continue;
    EXPECT_EQ(vntest::ReadStream(root.get(), Wide(e.path)), Pattern(e.seed, e.size)) << e.path;
  }
}

void ChangeByRandomRun(const std::u16string& path, std::vector<Expected>& expected) {
  Ptr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0,
                           &root),
            S_OK);
  // The fixed seed makes each run take the same steps. Adding or removing a pick changes all the
  // steps after it.
  std::mt19937 random(17);
  auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
  // The contents as of the root's last commit, which a revert goes back to.
  std::vector<Expected> committed = expected;
  int seed = 5000;
  for (int step = 0; step < 400; ++step) {
    const bool in_sub = pick(2) == 0;
    Ptr<IStorage> sub;
    if (in_sub) {
      ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, STGM_TRANSACTED | kExclusiveWrite, nullptr, 0, &sub), S_OK);
    }
    IStorage* storage = in_sub ? sub.get() : root.get();
    const std::string prefix = in_sub ? "Sub/" : "";
    // With 40 names per level and 400 steps, names come up repeatedly, so streams get replaced,
    // cut and renamed and not just added.
    const std::string name = "q" + std::to_string(pick(40));
    // Points into `expected`, so it must not be used after SetExpected, whose push_back can move
    // the elements. The cases that use it do not add entries.
    auto it = std::find_if(expected.begin(), expected.end(), [&](const Expected& e) { return e.path == prefix + name; });
    switch (pick(4)) {
      case 0:
      case 1: {
        // One size is well inside the mini stream, one falls between 3000 and 4999 on either side
        // of the 4096 boundary, and one is from 4096 to 34095. All three are drawn each time, in
        // the order written, so the choice among them does not shift the later picks.
        const size_t sizes[] = {pick(100), 3000 + pick(2000), 4096 + pick(30000)};
        const size_t size = sizes[pick(3)];
        ASSERT_EQ(PutStream(storage, Wide(name), Pattern(++seed, size)), S_OK);
        SetExpected(expected, prefix + name, seed, size);
        break;
      }
      case 2:
        // An empty stream cannot get shorter, and pick(0) would divide by zero.
        if (it != expected.end() && it->size > 0) {
          // A shorter stream of the same pattern is its prefix.
          Ptr<IStream> stream;
          ASSERT_EQ(storage->OpenStream(Wide(name).c_str(), nullptr, kExclusiveWrite, 0, &stream), S_OK);
          ULARGE_INTEGER size{};
          // Gives 0 to size - 1, so the stream really shrinks and may become empty.
          size.QuadPart = pick(it->size);
          ASSERT_EQ(stream->SetSize(size), S_OK);
          it->size = static_cast<size_t>(size.QuadPart);
        }
        break;
      default:
        if (it != expected.end()) {
          const std::string to = "q" + std::to_string(pick(40));
          // A rename needs a free name. If the new name is taken, which includes drawing the same
          // name again, the stream is destroyed instead.
          if (std::any_of(expected.begin(), expected.end(), [&](const Expected& e) { return e.path == prefix + to; })) {
            ASSERT_EQ(storage->DestroyElement(Wide(name).c_str()), S_OK);
            expected.erase(it);
          } else {
            ASSERT_EQ(storage->RenameElement(Wide(name).c_str(), Wide(to).c_str()), S_OK);
            it->path = prefix + to;
          }
        }
    }
    if (sub) {
      ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
    }
    // Sub has to be closed before the root reverts or commits below, as in the run of many
    // commits.
    sub.Reset();
    // One step in eight reverts the root. Of the others, about half commit and the rest leave
    // their changes pending, so a later commit or revert covers several steps.
    if (pick(8) == 0) {
      ASSERT_EQ(root->Revert(), S_OK);
      expected = committed;
    } else if (pick(2) == 0) {
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
      committed = expected;
    }
  }
  // Steps since the last commit may still be pending. They are already in `expected`, so they have
  // to reach the file as well.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

std::vector<Expected> WriteSample(const std::u16string& path, ULONG sector_size, History history) {
  // The plain overload has released its root by the time it returns, so the change runs can open
  // the file exclusively.
  std::vector<Expected> expected = WriteSample(path, sector_size);
  if (history == History::kManyCommitsAndReverts) ChangeByManyCommits(path, expected);
  if (history == History::kLongRandomRun) ChangeByRandomRun(path, expected);
  return expected;
}

// Takes the compound file and the expected list as arguments. DEFECT_INCORRECT makes olefile raise
// an error on malformed structures it might otherwise tolerate, which ends the script with a
// nonzero status. Names are compared both ways, so an extra stream fails as well as a missing one.
constexpr const char* kOlefileCheck = R"(
import sys, olefile
def pattern(seed, size):
    return bytes(((i * 31 + seed * 7 + (i >> 8)) & 0xFF) for i in range(size))
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
found = {'/'.join(p) for p in ole.listdir(streams=True, storages=False)}
wanted = set()
for line in open(sys.argv[2]):
    path, seed, size = line.rstrip('\n').split('\t')
    wanted.add(path)
    data = ole.openstream(path).read()
    if data != pattern(int(seed), int(size)):
        print('MISMATCH', path, len(data)); sys.exit(1)
if found != wanted:
    print('NAMES', sorted(found ^ wanted)); sys.exit(1)
print('OK', len(found))
)";

// The parameters are the sector size and the history, and each test runs on all six combinations.
class OurFilesReadByOthers : public ::testing::TestWithParam<std::tuple<ULONG, History>> {
 protected:
  std::vector<Expected> Write(const std::u16string& path) {
    return WriteSample(path, std::get<0>(GetParam()), std::get<1>(GetParam()));
  }
};

TEST_P(OurFilesReadByOthers, OlefileSeesEveryNameSizeAndByte) {
  VN_REQUIRE_OUTSIDE_READER(HostHas("/usr/bin/python3"), "python3-olefile is not installed");
  ScratchFolder folder;
  std::vector<Expected> expected = Write(folder(u"ours.cfb"));
  WriteExpectedList(folder.hostPath("expected.txt"), expected);
  WriteFileText(folder.hostPath("check.py"), kOlefileCheck);
  int status = 0;
  std::string output = RunCommand("/usr/bin/python3 " + folder.hostPath("check.py") + " " +
                                      folder.hostPath("ours.cfb") + " " + folder.hostPath("expected.txt"),
                                  &status);
  // Python can be installed without the module. That shows up as an import error in the collected
  // output, so it has to be sorted out before the status is judged.
  VN_REQUIRE_OUTSIDE_READER(output.find("No module named 'olefile'") == std::string::npos,
                            "python3-olefile is missing");
  EXPECT_EQ(status, 0) << output;
  // The whole output is compared, so a stray warning fails too. The one-commit sample has 8 + 1 +
  // 1 + 300 = 310 streams.
  EXPECT_EQ(output, "OK " + std::to_string(expected.size()) + "\n");
}

TEST_P(OurFilesReadByOthers, OlecfexportExportsEveryStream) {
  VN_REQUIRE_OUTSIDE_READER(HostHas("/usr/bin/olecfexport"), "libolecf-utils is not installed");
  ScratchFolder folder;
  std::vector<Expected> expected = Write(folder(u"ours.cfb"));
  int status = 0;
  std::string output = RunCommand("/usr/bin/olecfexport -t " + folder.hostPath("out") + " " +
                                      folder.hostPath("ours.cfb"),
                                  &status);
  ASSERT_EQ(status, 0) << output;
  for (const Expected& e : expected) {
    // The tool adds ".export" to the target name and makes a folder for each stream, with the
    // contents in StreamData.bin.
    std::ifstream in(folder.hostPath("out.export/" + e.path + "/StreamData.bin"), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, Pattern(e.seed, e.size)) << e.path;
  }
}

TEST_P(OurFilesReadByOthers, NpmCfbReadsEveryNameSizeAndByte) {
  const char* modules = std::getenv("VN_NODE_MODULES");
  VN_REQUIRE_OUTSIDE_READER(modules != nullptr && std::filesystem::exists(std::string(modules) + "/cfb"),
                            "the npm package cfb (VN_NODE_MODULES)");
  ScratchFolder folder;
  std::vector<Expected> expected = Write(folder(u"ours.cfb"));
  WriteExpectedList(folder.hostPath("expected.txt"), expected);
  // Entries of type 2 are streams, and their number must equal the lines in the list, which
  // catches extra ones. An entry without content counts as an empty stream, while a missing entry
  // is a mismatch.
  WriteFileText(folder.hostPath("check.js"), R"(
const CFB = require(process.argv[2] + '/cfb');
const fs = require('fs');
const pattern = (seed, size) => Buffer.from(Array.from({length: size}, (_, i) => (i * 31 + seed * 7 + (i >> 8)) & 0xFF));
const file = CFB.read(process.argv[3], {type: 'file'});
const streams = file.FileIndex.filter((entry) => entry.type === 2).length;
const wanted = fs.readFileSync(process.argv[4], 'utf8').split('\n').filter((line) => line);
for (const line of wanted) {
  const [path, seed, size] = line.split('\t');
  const entry = CFB.find(file, '/' + path);
  const data = entry && entry.content ? Buffer.from(entry.content) : Buffer.alloc(0);
  if (!entry || !data.equals(pattern(Number(seed), Number(size)))) { console.log('MISMATCH', path); process.exit(1); }
}
if (streams !== wanted.length) { console.log('STREAMS', streams, wanted.length); process.exit(1); }
console.log('OK', streams);
)");
  int status = 0;
  // Unlike the other tools, node is looked up through PATH. The package folder is passed as an
  // argument, so require loads cfb by its full path.
  std::string output = RunCommand("node " + folder.hostPath("check.js") + " " + modules + " " +
                                      folder.hostPath("ours.cfb") + " " + folder.hostPath("expected.txt"),
                                  &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "OK " + std::to_string(expected.size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, OurFilesReadByOthers,
                         ::testing::Combine(::testing::Values(512u, 4096u),
                                            ::testing::Values(History::kOneCommit, History::kManyCommitsAndReverts,
                                                              History::kLongRandomRun)));

// Returns a marker text when the stream cannot be opened, so that a missing stream is not taken
// for an empty one. Otherwise it reads chunks until a read fails or yields no bytes.
std::string ReadWhole(IStorage* storage, const std::u16string& name) {
  Ptr<IStream> stream;
  if (FAILED(storage->OpenStream(name.c_str(), nullptr, kExclusiveRead, 0, &stream))) return "<missing>";
  std::string text;
  char chunk[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) text.append(chunk, got);
  return text;
}

TEST(OtherWritersFilesReadByUs, GsfCreateole) {
  VN_REQUIRE_OUTSIDE_READER(HostHas("/usr/bin/gsf"), "libgsf-bin is not installed");
  ScratchFolder folder;
  std::filesystem::create_directories(folder.hostPath("tree/sub"));
  WriteFileText(folder.hostPath("tree/a.txt"), Pattern(1, 6));
  WriteFileText(folder.hostPath("tree/sub/big.bin"), Pattern(2, 70000));
  int status = 0;
  // Running inside the folder lets the tool be given the bare name "tree", which becomes a storage
  // of that name under the root; the test opens it first.
  std::string output = RunCommand("cd " + folder.hostPath("") + " && /usr/bin/gsf createole made.ole tree", &status);
  ASSERT_EQ(status, 0) << output;
  Ptr<IStorage> root, tree, sub;
  ASSERT_EQ(StgOpenStorage(folder(u"made.ole").c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  ASSERT_EQ(root->OpenStorage(u"tree", nullptr, kExclusiveRead, nullptr, 0, &tree), S_OK);
  EXPECT_EQ(ReadWhole(tree.get(), u"a.txt"), Pattern(1, 6));
  ASSERT_EQ(tree->OpenStorage(u"sub", nullptr, kExclusiveRead, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(ReadWhole(sub.get(), u"big.bin"), Pattern(2, 70000));
}

TEST(OtherWritersFilesReadByUs, NpmCfb) {
  const char* modules = std::getenv("VN_NODE_MODULES");
  VN_REQUIRE_OUTSIDE_READER(modules != nullptr && std::filesystem::exists(std::string(modules) + "/cfb"),
                            "the npm package cfb (VN_NODE_MODULES)");
  ScratchFolder folder;
  std::string script = R"(
const CFB = require(process.argv[2] + '/cfb');
const pattern = (seed, size) => Buffer.from(Array.from({length: size}, (_, i) => (i * 31 + seed * 7 + (i >> 8)) & 0xFF));
const file = CFB.utils.cfb_new();
CFB.utils.cfb_add(file, '/small', pattern(1, 300));
CFB.utils.cfb_add(file, '/Store/large', pattern(2, 9000));
for (let i = 0; i < 50; ++i) CFB.utils.cfb_add(file, '/Store/n' + i, pattern(10 + i, i));
CFB.writeFile(file, process.argv[3]);
)";
  WriteFileText(folder.hostPath("make.js"), script);
  int status = 0;
  std::string output = RunCommand("node " + folder.hostPath("make.js") + " " + modules + " " +
                                      folder.hostPath("made.cfb"),
                                  &status);
  ASSERT_EQ(status, 0) << output;
  Ptr<IStorage> root, store;
  ASSERT_EQ(StgOpenStorage(folder(u"made.cfb").c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  EXPECT_EQ(ReadWhole(root.get(), u"small"), Pattern(1, 300));
  ASSERT_EQ(root->OpenStorage(u"Store", nullptr, kExclusiveRead, nullptr, 0, &store), S_OK);
  EXPECT_EQ(ReadWhole(store.get(), u"large"), Pattern(2, 9000));
  // n0 is empty and has to read as an empty string, which the marker from ReadWhole would not
  // match.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ReadWhole(store.get(), Wide("n" + std::to_string(i))), Pattern(10 + i, i)) << i;
}

}  // namespace

namespace {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files with the quirks other writers leave, which their readers open: we read the same
// streams as olefile and the npm package cfb.
class QuirksOfOtherWriters : public ::testing::TestWithParam<const char*> {
 protected:
  // Writes an ordinary file through the storage layer, then patches its bytes on disk with the
  // quirk named by the parameter. The inner block releases the root first, so the file is complete
  // and closed when its bytes are read.
  void SetUp() override {
    const std::u16string path = folder_(u"quirk.cfb");
    {
      Ptr<IStorage> root;
      ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | kExclusiveWrite, 0, &root), S_OK);
      for (const Expected& e : expected_) ASSERT_EQ(PutStream(root.get(), Wide(e.path), Pattern(e.seed, e.size)), S_OK);
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    std::vector<uint8_t> bytes = ReadFileBytes(folder_.hostPath("quirk.cfb"));
    std::string quirk = GetParam();
    if (quirk == "root-name") vntest::NameRootEntryWithoutTerminator(bytes);
    if (quirk == "mini-chain-runs-on") {
      // EntryNamed searches the first directory sector, which has room for 512 / 128 = 4 entries.
      uint32_t big = vntest::ImageMap(bytes).EntryNamed(u"big");
      ASSERT_NE(big, vntest::f::kNoStream);
      vntest::RunMiniStreamIntoStream(bytes, big);
    }
    WriteFileText(folder_.hostPath("quirk.cfb"), std::string(bytes.begin(), bytes.end()));
  }

  ScratchFolder folder_;
  // The root and these three streams fill the first directory sector exactly. At 5000 bytes "big"
  // has regular sectors of its own for the mini stream's chain to run into, while "small" and
  // "tiny" live in the mini stream itself.
  const std::vector<Expected> expected_{{"small", 1, 100}, {"tiny", 2, 3}, {"big", 3, 5000}};
};

TEST_P(QuirksOfOtherWriters, WeReadWhatOlefileAndCfbRead) {
  Ptr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(folder_(u"quirk.cfb").c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  // Our own reading is checked first and does not depend on the outside programs, which are
  // consulted below where they are installed.
  for (const Expected& e : expected_) EXPECT_EQ(ReadWhole(root.get(), Wide(e.path)), Pattern(e.seed, e.size)) << e.path;

  if (HostHas("/usr/bin/python3")) {
    WriteExpectedList(folder_.hostPath("expected.txt"), expected_);
    WriteFileText(folder_.hostPath("check.py"), kOlefileCheck);
    int status = 0;
    std::string output = RunCommand("/usr/bin/python3 " + folder_.hostPath("check.py") + " " +
                                        folder_.hostPath("quirk.cfb") + " " + folder_.hostPath("expected.txt"),
                                    &status);
    if (output.find("No module named 'olefile'") == std::string::npos) {
      EXPECT_EQ(output, "OK " + std::to_string(expected_.size()) + "\n");
    }
  }

  const char* modules = std::getenv("VN_NODE_MODULES");
  if (modules != nullptr && std::filesystem::exists(std::string(modules) + "/cfb")) {
    // The script carries its own copy of the names, seeds and sizes in expected_, so the two have
    // to be changed together.
    std::string script = R"(
const CFB = require(process.argv[2] + '/cfb');
const pattern = (seed, size) => Buffer.from(Array.from({length: size}, (_, i) => (i * 31 + seed * 7 + (i >> 8)) & 0xFF));
const file = CFB.read(process.argv[3], {type: 'file'});
for (const [name, seed, size] of [['small', 1, 100], ['tiny', 2, 3], ['big', 3, 5000]]) {
  const entry = CFB.find(file, '/' + name);
  if (!entry || !Buffer.from(entry.content).equals(pattern(seed, size))) { console.log('MISMATCH ' + name); process.exit(1); }
}
console.log('OK');
)";
    WriteFileText(folder_.hostPath("read.js"), script);
    int status = 0;
    std::string output = RunCommand("node " + folder_.hostPath("read.js") + " " + modules + " " +
                                        folder_.hostPath("quirk.cfb"),
                                    &status);
    EXPECT_EQ(output, "OK\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Quirks, QuirksOfOtherWriters, ::testing::Values("root-name", "mini-chain-runs-on"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows letters, digits and underscores in parameter names,
                           // so "root-name" becomes "root_name".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
