// Commits that write only what changed: long random runs read back equal to a model with
// valid sibling trees, a commit broken off at every write leaves the previous one, a small
// change writes few bytes, free space stays bounded over many commits, and the buffers a
// thread keeps from earlier reads and writes leave no trace in what later commits write.
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "storage/element_names.h"
#include "storage/format_constants.h"
#include "storage_test_support.h"

namespace {

namespace f = vn::storage::format;
using vntest::kExclusiveRead;
using vntest::kExclusiveWrite;
using vntest::Ptr;
using vntest::ReadStream;
using vntest::VectorLockBytes;

// Denies nothing to others, because the medium is read while the transacted root is still open on
// it.
constexpr DWORD kMediumReader = STGM_READ | STGM_SHARE_DENY_NONE;
// Changes gather in the opening until Commit, so the tests can compare the medium before and after
// one.
constexpr DWORD kChangingRoot = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// What a compound file holds: stream contents and storages, by path ("a/b/c"); each
// storage's class id and state bits (the root's under ""); the modified times of storages
// whose times were set (creation stamps the clock, so only set ones are compared).
struct Model {
  // The root appears in classes under "" but not in storages. A path in storages also has an entry
  // in classes, and its parent folders are in storages too.
  std::map<std::u16string, std::string> streams;
  std::set<std::u16string> storages;
  std::map<std::u16string, std::string> classes;  // class id bytes and state bits
  std::map<std::u16string, uint64_t> times;

  // A tree read back carries a time for each storage, while the expected model carries only those
  // that were set. A time present on one side alone is therefore no difference; two times for the
  // same path must match.
  bool operator==(const Model& other) const {
    if (streams != other.streams || storages != other.storages || classes != other.classes) return false;
    for (const auto& [path, time] : times) {
      auto it = other.times.find(path);
      if (it != other.times.end() && it->second != time) return false;
    }
    return true;
  }
};

// Packs 20 bytes: the class id in 0 to 15, the state bits in 16 to 19. RandomChanges patches the
// same positions, so the layout must stay the same in both places.
std::string ClassOf(const STATSTG& stat) {
  std::string bytes(sizeof(CLSID) + sizeof(DWORD), '\0');
  std::memcpy(bytes.data(), &stat.clsid, sizeof(CLSID));
  std::memcpy(bytes.data() + sizeof(CLSID), &stat.grfStateBits, sizeof(DWORD));
  return bytes;
}

// Joins the two halves that RandomChanges::Step splits when it sets a modified time.
uint64_t TimeOf(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// The first path two models disagree on, for failure messages.
std::string Difference(const Model& a, const Model& b) {
  auto narrow = [](const std::u16string& path) { return std::string(path.begin(), path.end()); };
  for (const auto& [path, content] : a.streams) {
    auto it = b.streams.find(path);
    if (it == b.streams.end()) return "stream " + narrow(path) + " only in the first";
    if (it->second != content)
      return "stream " + narrow(path) + ": " + std::to_string(content.size()) + " vs " + std::to_string(it->second.size());
  }
  for (const auto& [path, content] : b.streams)
    if (!a.streams.count(path)) return "stream " + narrow(path) + " only in the second";
  if (a.storages != b.storages) return "the storages differ";
  if (a.classes != b.classes) return "the class ids or state bits differ";
  // Reached once streams, storages and classes agree. Call this only for models that compare
  // unequal, as two equal ones would get this text too.
  return "the times differ";
}

// A transacted root on lock bytes in the given sector size. Lock bytes are created in
// version 3; a version 4 file is made on disk and its bytes taken over.
void CreateRoot(VectorLockBytes& medium, ULONG sector_size, Ptr<IStorage>& root) {
  if (sector_size == 4096) {
    vntest::ScratchFolder folder;
    {
      // The inner block releases the storage before the file is read back, while the folder
      // outside it keeps the file in place until its bytes are copied.
      STGOPTIONS options{STGOPTIONS_VERSION, 0, sector_size, nullptr};
      Ptr<IStorage> made;
      ASSERT_EQ(StgCreateStorageEx(folder(u"v4.cfb").c_str(), kChangingRoot | STGM_CREATE, STGFMT_DOCFILE, 0,
                                   &options, nullptr, IID_IStorage, reinterpret_cast<void**>(&made)),
                S_OK);
      ASSERT_EQ(made->Commit(STGC_DEFAULT), S_OK);
    }
    std::ifstream in(folder.hostPath("v4.cfb"), std::ios::binary);
    medium.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // From here on the root works on the medium, and the scratch file is no longer needed.
    ASSERT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, kChangingRoot, nullptr, 0, &root), S_OK);
    return;
  }
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kChangingRoot | STGM_CREATE, 0, &root), S_OK);
}

// Walks the tree depth first and adds to the model. An ASSERT here leaves only the current call,
// so a failure shows in the test result and the model may be incomplete.
void ReadTree(IStorage* storage, const std::u16string& prefix, Model* model) {
  Ptr<IEnumSTATSTG> elements;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG stat;
  ULONG fetched = 0;
  while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    const std::u16string name(stat.pwcsName);
    // Next allocates the name and the caller frees it, so it is copied into a string first.
    CoTaskMemFree(stat.pwcsName);
    const std::u16string path = prefix.empty() ? name : prefix + u"/" + name;
    if (stat.type == STGTY_STREAM) {
      model->streams[path] = ReadStream(storage, name);
      continue;
    }
    model->storages.insert(path);
    model->classes[path] = ClassOf(stat);
    model->times[path] = TimeOf(stat.mtime);
    Ptr<IStorage> child;
    ASSERT_EQ(storage->OpenStorage(name.c_str(), nullptr, kExclusiveRead, nullptr, 0, &child), S_OK);
    ReadTree(child.get(), path, model);
  }
}

Model TreeOf(IStorage* root) {
  Model model;
  STATSTG stat{};
  EXPECT_EQ(root->Stat(&stat, STATFLAG_NONAME), S_OK);
  // Enumeration lists the children of a storage but not the storage itself, so the root's class
  // and state bits come from its own Stat. Its time is not recorded.
  model.classes[u""] = ClassOf(stat);
  ReadTree(root, u"", &model);
  return model;
}

// What a second opening of the medium reads.
Model TreeOnMedium(VectorLockBytes& medium) {
  Ptr<IStorage> reader;
  EXPECT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, kMediumReader, nullptr, 0, &reader), S_OK);
  // A failed opening gives an empty model, so the caller's comparison fails instead of a null
  // reader being used.
  return reader ? TreeOf(reader.get()) : Model{};
}

// Checks every storage's sibling tree in the image: ordered by the sibling order, red-black
// (black root, no red child of a red entry, the same black count on every path), and every
// entry reached once.
class SiblingTreeCheck {
 public:
  // Keeps a reference, so the image must outlive the check and stay unchanged during it. Use an
  // object for one Run, since the tables are appended to.
  explicit SiblingTreeCheck(const std::vector<uint8_t>& image) : image_(image) {}

  void Run() {
    ASSERT_GE(image_.size(), f::kHeaderSize);
    // The header stores the sector size as a power of two: 9 means 512 bytes, 12 means 4096.
    sector_size_ = size_t{1} << f::Get16(image_.data() + f::kOffSectorShift);
    // With no DIFAT sectors, the header's own list names every FAT sector, and the loop below
    // needs no other source.
    ASSERT_EQ(f::Get32(image_.data() + f::kOffDifatSectorCount), 0u) << "the check reads small images only";
    const uint32_t fat_sectors = f::Get32(image_.data() + f::kOffFatSectorCount);
    for (uint32_t i = 0; i < fat_sectors; ++i) {
      const size_t at = Sector(f::Get32(image_.data() + f::kOffHeaderDifat + 4 * i));
      // The FAT sectors are joined in header order, so fat_[s] is the sector that follows s in its
      // chain.
      for (size_t e = 0; e < sector_size_ / 4; ++e) fat_.push_back(f::Get32(image_.data() + at + 4 * e));
    }
    for (uint32_t s = f::Get32(image_.data() + f::kOffFirstDirectorySector); s != f::kEndOfChain; s = fat_.at(s)) {
      // A directory can't be larger than the image that holds it, so a chain that loops ends here
      // instead of growing without limit.
      ASSERT_LT(directory_.size(), image_.size());
      directory_.insert(directory_.end(), image_.begin() + Sector(s), image_.begin() + Sector(s) + sector_size_);
    }
    reached_.assign(directory_.size() / f::kDirectoryEntrySize, 0);
    CheckStorage(0);
    // Works both ways: an entry in use that no tree reaches fails, and so does an unused entry
    // that some tree still points to.
    for (size_t id = 0; id < reached_.size(); ++id)
      EXPECT_EQ(reached_[id] != 0, Entry(id)[f::kOffEntryType] != f::kTypeUnused) << "entry " << id;
  }

 private:
  // The header fills the first sector's space, so sector 0 starts one sector in: at byte 512 or
  // 4096.
  size_t Sector(uint32_t n) const { return (size_t{n} + 1) * sector_size_; }
  const uint8_t* Entry(size_t id) const { return directory_.data() + id * f::kDirectoryEntrySize; }
  // An absent child counts as black, which lets callers pass kNoStream without testing for it.
  bool Red(uint32_t id) const { return id != f::kNoStream && Entry(id)[f::kOffEntryColor] == f::kColorRed; }
  // The stored length is in bytes and includes the terminating zero. "Body" has length 10, so 10 /
  // 2 = 5 units and the loop takes the first four. A length of 0 gives an empty name.
  std::u16string Key(uint32_t id) const {
    std::u16string name;
    const uint8_t* p = Entry(id);
    for (size_t c = 0; c + 1 < f::Get16(p + f::kOffEntryNameLength) / 2u; ++c) name += char16_t(f::Get16(p + 2 * c));
    return vn::storage::NameKey(name);
  }

  // Each storage has a sibling tree of its own, starting at its child entry. That tree is checked
  // completely before the storages inside it are entered.
  void CheckStorage(uint32_t id) {
    reached_.at(id) = 1;
    const uint32_t top = f::Get32(Entry(id) + f::kOffEntryChild);
    EXPECT_FALSE(Red(top)) << "the sibling tree of entry " << id << " has a red root";
    std::vector<uint32_t> in_order;
    CheckSubtree(top, &in_order);
    // Comparing neighbours is enough for the whole list. The order is strict, so two siblings with
    // the same key fail as well.
    for (size_t i = 1; i < in_order.size(); ++i)
      EXPECT_TRUE(vn::storage::NameKeyLess()(Key(in_order[i - 1]), Key(in_order[i])))
          << "siblings out of order under entry " << id;
    for (uint32_t child : in_order)
      if (Entry(child)[f::kOffEntryType] == f::kTypeStorage) CheckStorage(child);
  }

  // The black count of the subtree.
  int CheckSubtree(uint32_t id, std::vector<uint32_t>* in_order) {
    // A missing child counts as one black leaf. A red entry without children then returns 1, the
    // same as an empty place beside it, and a black one returns 2.
    if (id == f::kNoStream) return 1;
    if (id >= reached_.size() || (reached_[id] && id != 0)) {
      ADD_FAILURE() << "entry " << id << " is reached twice or lies outside the directory";
      return 0;
    }
    reached_[id] = 1;
    const uint32_t left = f::Get32(Entry(id) + f::kOffEntryLeft), right = f::Get32(Entry(id) + f::kOffEntryRight);
    EXPECT_FALSE(Red(id) && (Red(left) || Red(right))) << "red entry " << id << " has a red child";
    const int left_black = CheckSubtree(left, in_order);
    // Adding the entry between its two subtrees makes the list come out in sibling order when the
    // tree is right.
    in_order->push_back(id);
    const int right_black = CheckSubtree(right, in_order);
    EXPECT_EQ(left_black, right_black) << "black counts differ below entry " << id;
    return left_black + (Red(id) ? 0 : 1);
  }

  const std::vector<uint8_t>& image_;
  size_t sector_size_ = 512;
  std::vector<uint32_t> fat_;
  std::vector<uint8_t> directory_;
  std::vector<uint8_t> reached_;
};

// Random changes through IStorage: streams created, overwritten in part, grown and shrunk
// across the mini-stream boundary, renamed and destroyed; storages created, renamed and
// destroyed, their class ids, state bits and times set; each reached through direct or
// transacted storages, a transacted one now and then reverted instead of committed. The
// model follows.
class RandomChanges {
 public:
  // The seed fixes the sequence of changes, so a failing run can be repeated. The root's class
  // entry is set here because TreeOf reports one even when nothing was set.
  RandomChanges(IStorage* root, uint32_t seed) : root_(root), random_(seed) { pending.classes[u""] = NoClass(); }

  // What the root should show now, uncommitted changes included. A test that reverts the root must
  // set this back itself.
  Model pending;

  // Picks a folder, opens the storages down to it, tries one of ten actions on a random name, then
  // commits the chain. An action that doesn't suit what the name holds does nothing, but the
  // opened storages are still committed.
  void Step() {
    std::vector<std::u16string> folders{u""};
    folders.insert(folders.end(), pending.storages.begin(), pending.storages.end());
    const std::u16string folder = folders[Pick(folders.size())];
    // A deque adds elements at its end without moving those already there, so references to
    // earlier pointers stay valid while the chain grows.
    std::deque<Ptr<IStorage>> chain;
    std::vector<bool> transacted;
    IStorage* storage = Open(folder, &chain, &transacted);
    if (storage == nullptr) return;
    const std::u16string name = Name();
    const std::u16string path = folder.empty() ? name : folder + u"/" + name;
    const bool is_stream = pending.streams.count(path) != 0, is_storage = pending.storages.count(path) != 0;
    // Taken before the action so that a reverted step can be undone in the model too.
    const Model before = pending;
    switch (Pick(10)) {
      case 0:
      case 1:
        if (!is_storage) Replace(storage, name, path);
        break;
      case 2:
        if (is_stream) OverwritePart(storage, name, path);
        break;
      case 3:
        if (is_stream) Resize(storage, name, path);
        break;
      case 4:
        if (is_stream || is_storage) Rename(storage, folder, name);
        break;
      case 5:
        if (is_stream || is_storage) Destroy(storage, path, name);
        break;
      case 6:
        // Creating only in folders less than three deep limits a storage path to three names.
        if (!is_stream && !is_storage && Depth(folder) < 3) {
          Ptr<IStorage> created;
          ASSERT_EQ(storage->CreateStorage(name.c_str(), kExclusiveWrite, 0, 0, &created), S_OK);
          pending.storages.insert(path);
          pending.classes[path] = NoClass();
        }
        break;
      case 7: {
        CLSID clsid{};
        const std::string bytes = Bytes(sizeof clsid);
        std::memcpy(&clsid, bytes.data(), sizeof clsid);
        ASSERT_EQ(storage->SetClass(clsid), S_OK);
        pending.classes[folder].replace(0, sizeof clsid, bytes);
        break;
      }
      case 8: {
        const DWORD bits = static_cast<DWORD>(random_()), mask = static_cast<DWORD>(random_());
        ASSERT_EQ(storage->SetStateBits(bits, mask), S_OK);
        DWORD now = 0;
        std::string& attributes = pending.classes[folder];
        std::memcpy(&now, attributes.data() + sizeof(CLSID), sizeof now);
        // Only bits set in the mask change. With now 1100, bits 1010 and mask 0110, the kept part
        // is 1000 and the new part 0010, giving 1010.
        now = (now & ~mask) | (bits & mask);
        std::memcpy(attributes.data() + sizeof(CLSID), &now, sizeof now);
        break;
      }
      case 9:
        if (is_storage) {
          // The value stays below 2^56, so the high half of the FILETIME never reaches its sign
          // bit.
          const uint64_t time = (uint64_t{static_cast<uint32_t>(random_())} << 24) | Pick(1u << 24);
          const FILETIME modified{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
          ASSERT_EQ(storage->SetElementTimes(name.c_str(), nullptr, nullptr, &modified), S_OK);
          pending.times[path] = time;
        }
        break;
    }
    // Transacted storages publish their changes into their parents, innermost first; now and
    // then the innermost transacted one throws this step's change away first and publishes
    // what it reverted to (those below it are reverted with it).
    size_t publish_from = chain.size();
    if (Pick(8) == 0)
      for (size_t i = chain.size(); i-- > 0;)
        if (transacted[i]) {
          // Direct storages further in wrote straight into this one, so reverting it removes their
          // changes as well. In a/b/c with b transacted and c direct, b reverts and publish_from
          // becomes 2: b is committed, then a, and c is left out. With no transacted storage in
          // the chain, nothing is reverted.
          ASSERT_EQ(chain[i]->Revert(), S_OK);
          pending = before;
          publish_from = i + 1;
          break;
        }
    // Inner storages go first, because a parent can publish only what its child has already handed
    // up.
    for (size_t i = publish_from; i-- > 0;) ASSERT_EQ(chain[i]->Commit(STGC_DEFAULT), S_OK);
  }

  // Returns 0 to count - 1. The count must not be 0, where count - 1 would wrap round. Tests that
  // call this draw from the same generator as Step, so an extra call changes the rest of the run.
  size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

 private:
  static int Depth(const std::u16string& folder) {
    return folder.empty() ? 0 : 1 + static_cast<int>(std::count(folder.begin(), folder.end(), u'/'));
  }

  // Matches what ClassOf returns for a storage whose class and state bits were never set.
  static std::string NoClass() { return std::string(sizeof(CLSID) + sizeof(DWORD), '\0'); }

  // Opens the storages down to folder, transacted or direct at random. Null on failure.
  IStorage* Open(const std::u16string& folder, std::deque<Ptr<IStorage>>* chain, std::vector<bool>* transacted) {
    // An empty folder means the root itself: the loop is skipped, the chain stays empty and Step
    // has nothing to commit. For "a/Body" the first pass takes "a" and moves to 2, the second
    // takes "Body" and moves to 7, past the end.
    IStorage* storage = root_;
    size_t at = 0;
    while (at < folder.size()) {
      size_t end = folder.find(u'/', at);
      if (end == std::u16string::npos) end = folder.size();
      const std::u16string part = folder.substr(at, end - at);
      Ptr<IStorage>& next = chain->emplace_back();
      transacted->push_back(Pick(2) != 0);
      const DWORD mode = kExclusiveWrite | (transacted->back() ? STGM_TRANSACTED : 0);
      EXPECT_EQ(storage->OpenStorage(part.c_str(), nullptr, mode, nullptr, 0, &next), S_OK);
      if (!next) return nullptr;
      storage = next.get();
      at = end + 1;
    }
    return storage;
  }

  std::u16string Name() {
    // The list is short, so names soon repeat and steps meet existing elements. No two names may
    // differ only in case: a compound file treats those as the same name, while the model's paths
    // would keep them apart.
    static const char16_t* const kNames[] = {u"a", u"b", u"Body", u"subject", u"x1", u"x22", u"__substg1.0_0037001F",
                                             u"Attachments", u"rec", u"\u00c9t\u00e9", u"Zeta", u"m0", u"m1"};
    return kNames[Pick(std::size(kNames))];
  }

  std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random_());
    return bytes;
  }

  // Streams below 4096 bytes live in the mini stream and larger ones in sectors of their own. The
  // ranges are 0 to 64, 3000 to 5199, 0 to 4095 and 4096 to 24095, so both kinds and moves between
  // them occur, as do empty streams.
  size_t Size() {
    switch (Pick(4)) {
      case 0: return Pick(65);
      case 1: return 3000 + Pick(2200);  // around the mini-stream boundary
      case 2: return Pick(4096);
      default: return 4096 + Pick(20000);
    }
  }

  void Replace(IStorage* storage, const std::u16string& name, const std::u16string& path) {
    std::string bytes = Bytes(Size());
    ASSERT_EQ(vntest::WriteStream(storage, name, bytes), S_OK);
    pending.streams[path] = std::move(bytes);
  }

  void OverwritePart(IStorage* storage, const std::u16string& name, const std::u16string& path) {
    std::string& content = pending.streams[path];
    Ptr<IStream> stream;
    ASSERT_EQ(storage->OpenStream(name.c_str(), nullptr, kExclusiveWrite, 0, &stream), S_OK);
    // The start may equal the size, which makes the write a pure append. A write that passes the
    // end grows the stream: 50 bytes at 90 in a stream of 100 leave 140.
    const size_t at = Pick(content.size() + 1);
    const std::string bytes = Bytes(1 + Pick(300));
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<LONGLONG>(at);
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    if (content.size() < at + bytes.size()) content.resize(at + bytes.size());
    content.replace(at, bytes.size(), bytes);
  }

  void Resize(IStorage* storage, const std::u16string& name, const std::u16string& path) {
    Ptr<IStream> stream;
    ASSERT_EQ(storage->OpenStream(name.c_str(), nullptr, kExclusiveWrite, 0, &stream), S_OK);
    const size_t size = Size();
    ULARGE_INTEGER new_size{};
    new_size.QuadPart = size;
    ASSERT_EQ(stream->SetSize(new_size), S_OK);
    // Growth is filled with zeros in the model, so the store has to read back zeros for the added
    // range and not old sector contents.
    pending.streams[path].resize(size, '\0');
  }

  void Rename(IStorage* storage, const std::u16string& folder, const std::u16string& name) {
    const std::u16string to = Name();
    const std::u16string from_path = folder.empty() ? name : folder + u"/" + name;
    const std::u16string to_path = folder.empty() ? to : folder + u"/" + to;
    // Also covers a new name equal to the old one, since that path is taken. A free target has
    // nothing beneath it either, so the moves below can't overwrite entries.
    if (pending.streams.count(to_path) || pending.storages.count(to_path)) return;
    ASSERT_EQ(storage->RenameElement(name.c_str(), to.c_str()), S_OK);
    Move(pending.streams, from_path, to_path);
    Move(pending.classes, from_path, to_path);
    Move(pending.times, from_path, to_path);
    std::set<std::u16string> storages;
    for (const std::u16string& path : pending.storages) storages.insert(Renamed(path, from_path, to_path));
    pending.storages = std::move(storages);
  }

  // Moves the element and everything beneath it. The added slash keeps similar names apart:
  // renaming "x1" changes "x1/a" but leaves a name that merely starts with "x1".
  static std::u16string Renamed(const std::u16string& path, const std::u16string& from, const std::u16string& to) {
    if (path == from) return to;
    if (path.starts_with(from + u"/")) return to + path.substr(from.size());
    return path;
  }

  template <typename Value>
  static void Move(std::map<std::u16string, Value>& by_path, const std::u16string& from, const std::u16string& to) {
    // Map keys can't be changed in place, so the map is rebuilt under the new paths.
    std::map<std::u16string, Value> moved;
    for (auto& [path, value] : by_path) moved[Renamed(path, from, to)] = std::move(value);
    by_path = std::move(moved);
  }

  void Destroy(IStorage* storage, const std::u16string& path, const std::u16string& name) {
    ASSERT_EQ(storage->DestroyElement(name.c_str()), S_OK);
    // Destroying a storage takes its whole content with it, so entries under the path leave the
    // model together with the path itself.
    auto inside = [&](const std::u16string& p) { return p == path || p.starts_with(path + u"/"); };
    std::erase_if(pending.streams, [&](const auto& item) { return inside(item.first); });
    std::erase_if(pending.storages, inside);
    std::erase_if(pending.classes, [&](const auto& item) { return inside(item.first); });
    std::erase_if(pending.times, [&](const auto& item) { return inside(item.first); });
  }

  // Borrowed from the test, whose pointer must stay open as long as steps are made.
  IStorage* root_;
  std::mt19937 random_;
};

// The parameter is the sector size, so each test below runs on both file versions that CreateRoot
// can make.
class ChangeOnlyCommits : public ::testing::TestWithParam<ULONG> {
 protected:
  // The size a full write of the tree takes: the tree copied into a new file.
  size_t FreshSize(IStorage* root) {
    VectorLockBytes fresh;
    Ptr<IStorage> copy;
    CreateRoot(fresh, GetParam(), copy);
    EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, copy.get()), S_OK);
    EXPECT_EQ(copy->Commit(STGC_DEFAULT), S_OK);
    return fresh.bytes.size();
  }
};

TEST_P(ChangeOnlyCommits, LongRandomRunsReadBackAsTheModelWithValidSiblingTrees) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  CreateRoot(medium, GetParam(), root);
  RandomChanges changes(root.get(), 7 + GetParam());
  Model committed;
  int commits = 0, reverts = 0;
  for (int step = 0; step < 900; ++step) {
    changes.Step();
    // An ASSERT that fails inside Step only returns from Step, so the loop has to look for it
    // here.
    if (HasFatalFailure()) return;
    const size_t action = changes.Pick(10);
    if (action == 0) {
      ++reverts;
      ASSERT_EQ(root->Revert(), S_OK);
      changes.pending = committed;
      const Model reverted = TreeOf(root.get());
      ASSERT_TRUE(reverted == committed) << "step " << step << ": " << Difference(reverted, committed);
    } else if (action <= 4) {
      ++commits;
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
      committed = changes.pending;
      // Reads through a second opening, so the comparison covers what reached the medium and not
      // what the root still holds in memory.
      const Model read = TreeOnMedium(medium);
      ASSERT_TRUE(read == committed) << "step " << step << ": " << Difference(read, committed);
      SiblingTreeCheck(medium.bytes).Run();
      // HasFailure also sees the EXPECT failures of the tree check, so the run stops at the first
      // commit that broke something.
      if (HasFailure()) FAIL() << "step " << step;
    }
  }
  EXPECT_GT(commits, 200);
  EXPECT_GT(reverts, 50);
  EXPECT_GT(committed.streams.size(), 10u);
  EXPECT_GT(committed.storages.size(), 3u);
}

TEST_P(ChangeOnlyCommits, ACommitBrokenOffAtEveryWriteLeavesThePreviousOne) {
  // Each pass rebuilds the same store from the same seed and lets the last commit make one write
  // more than the pass before. The loop ends with the first commit that succeeds, by which point a
  // break has been tried at each earlier write.
  for (int fault = 0;; ++fault) {
    SCOPED_TRACE("writes before the fault: " + std::to_string(fault));
    VectorLockBytes medium;
    Ptr<IStorage> root;
    CreateRoot(medium, GetParam(), root);
    RandomChanges changes(root.get(), 99);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 120; ++i) changes.Step();
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    const Model before = changes.pending;
    for (int i = 0; i < 25; ++i) changes.Step();
    const Model after = changes.pending;
    // If the 25 steps changed nothing, the old and the new state could not be told apart below.
    ASSERT_FALSE(before == after);
    medium.writes_before_fault = fault;
    const HRESULT hr = root->Commit(STGC_DEFAULT);
    // Ends the fault before anything else uses the medium, so the later commit on this root can
    // succeed.
    medium.writes_before_fault = -1;
    if (SUCCEEDED(hr)) {
      EXPECT_TRUE(TreeOnMedium(medium) == after);
      // Reaching this point with a fault of 3 or more means at least three broken commits were
      // examined.
      EXPECT_GT(fault, 2);
      break;
    }
    Model read = TreeOnMedium(medium);
    ASSERT_TRUE(read == before) << Difference(read, before);
    // The failed commit leaves the changes pending in the root. Revert drops them, and the root
    // must then agree with the medium again.
    ASSERT_EQ(root->Revert(), S_OK);
    read = TreeOf(root.get());
    ASSERT_TRUE(read == before) << Difference(read, before);
    // The opening goes on: its next commit holds what it then has.
    changes.pending = before;
    for (int i = 0; i < 10; ++i) changes.Step();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    read = TreeOnMedium(medium);
    ASSERT_TRUE(read == changes.pending) << Difference(read, changes.pending);
    SiblingTreeCheck(medium.bytes).Run();
    // Stops a commit that never succeeds from running the test for ever.
    ASSERT_LT(fault, 1000);
  }
}

// A store of many elements, written once in full; then one small change per commit.
TEST_P(ChangeOnlyCommits, ASmallChangeWritesFewSectorsWhateverTheStoreSize) {
  const ULONG sector = GetParam();
  VectorLockBytes medium;
  Ptr<IStorage> root;
  CreateRoot(medium, sector, root);
  for (int folder = 0; folder < 100; ++folder) {
    Ptr<IStorage> storage;
    const std::u16string name = u"f" + vnp::Utf8ToUtf16(std::to_string(folder));
    ASSERT_EQ(root->CreateStorage(name.c_str(), kExclusiveWrite, 0, 0, &storage), S_OK);
    // Sizes run from 100 to 233 bytes, so these streams share the mini stream, while the 9000-byte
    // one gets its own sectors.
    for (int item = 0; item < 20; ++item)
      ASSERT_EQ(vntest::WriteStream(storage.get(), u"s" + vnp::Utf8ToUtf16(std::to_string(item)),
                                    std::string(100 + item * 7, static_cast<char>('a' + item))),
                S_OK);
    ASSERT_EQ(vntest::WriteStream(storage.get(), u"large", std::string(9000, 'L')), S_OK);
  }
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  const size_t image = medium.bytes.size();
  ASSERT_GT(image, 2000u * 128);  // the directory alone

  // Each change writes its own bytes, a few directory, FAT, mini FAT and mini-stream sectors
  // and the header; a full write puts down the whole directory (2,100 entries) again.
  constexpr size_t kFewSectors = 16;
  // stream_bytes is the content that needs sectors of its own. It is 0 for small streams, whose
  // bytes must fit in the general allowance of kFewSectors.
  struct Change {
    const char* what;
    std::function<void(IStorage*)> make;
    size_t stream_bytes;
  };
  // The rewritten "s3" keeps its length, 100 + 3 * 7 = 121 bytes, so only its content changes.
  const Change changes[] = {
      {"one small stream rewritten",
       [](IStorage* s) { ASSERT_EQ(vntest::WriteStream(s, u"s3", std::string(121, 'z')), S_OK); }, 0},
      {"one small stream added", [](IStorage* s) { ASSERT_EQ(vntest::WriteStream(s, u"new", "added"), S_OK); }, 0},
      {"one small stream destroyed", [](IStorage* s) { ASSERT_EQ(s->DestroyElement(u"s5"), S_OK); }, 0},
      {"one large stream rewritten",
       [](IStorage* s) { ASSERT_EQ(vntest::WriteStream(s, u"large", std::string(9000, 'M')), S_OK); }, 9000},
      {"one stream renamed", [](IStorage* s) { ASSERT_EQ(s->RenameElement(u"s7", u"renamed"), S_OK); }, 0},
  };
  int folder = 0;
  for (const Change& change : changes) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      Ptr<IStorage> storage;
      // Fifteen changes visit folders 0, 7, 14 and so on up to 98. No folder comes up twice, so
      // each change meets the streams as they were first written.
      const std::u16string name = u"f" + vnp::Utf8ToUtf16(std::to_string(folder++ * 7 % 100));
      ASSERT_EQ(root->OpenStorage(name.c_str(), nullptr, kExclusiveWrite, nullptr, 0, &storage), S_OK);
      change.make(storage.get());
      // Closed before the count is taken, so the bytes measured are those of the root's commit
      // alone.
      storage.Reset();
      const uint64_t written_before = medium.bytes_written;
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
      const uint64_t written = medium.bytes_written - written_before;
      // A full write would put down the whole directory and mini stream again.
      EXPECT_LE(written, (kFewSectors + (change.stream_bytes + sector - 1) / sector) * sector)
          << change.what << ": " << written << " bytes of a " << image << "-byte image";
    }
  }
}

TEST_P(ChangeOnlyCommits, FreeSpaceStaysBoundedOver500Commits) {
  const ULONG sector = GetParam();
  VectorLockBytes medium;
  Ptr<IStorage> root;
  CreateRoot(medium, sector, root);
  std::mt19937 random(5);
  // The fixed seed repeats the same churn on each run. The count must be above 0, as it is the
  // divisor.
  auto pick = [&](int count) { return static_cast<int>(random() % static_cast<uint32_t>(count)); };
  constexpr int kFolders = 6, kNames = 200;
  for (int folder = 0; folder < kFolders; ++folder) {
    Ptr<IStorage> storage;
    ASSERT_EQ(root->CreateStorage((u"f" + vnp::Utf8ToUtf16(std::to_string(folder))).c_str(), kExclusiveWrite, 0, 0,
                                  &storage),
              S_OK);
  }
  size_t largest_ratio_size = 0, fresh_then = 0;
  for (int commit = 1; commit <= 500; ++commit) {
    for (int change = 0; change < 6; ++change) {
      Ptr<IStorage> storage;
      ASSERT_EQ(root->OpenStorage((u"f" + vnp::Utf8ToUtf16(std::to_string(pick(kFolders)))).c_str(), nullptr,
                                  kExclusiveWrite, nullptr, 0, &storage),
                S_OK);
      const std::u16string name = u"n" + vnp::Utf8ToUtf16(std::to_string(pick(kNames)));
      // Churn: two in three changes write a stream (small or large), the rest destroy one.
      if (pick(3) != 0) {
        // One write in four is large, 4096 to 34095 bytes; the others have 0 to 2999 bytes and go
        // into the mini stream.
        const size_t size = pick(4) == 0 ? 4096 + pick(30000) : pick(3000);
        ASSERT_EQ(vntest::WriteStream(storage.get(), name, std::string(size, static_cast<char>('a' + pick(26)))), S_OK);
      } else {
        // The result is ignored because the name may not exist at this moment.
        storage->DestroyElement(name.c_str());
      }
    }
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    if (commit % 25 == 0) {
      const size_t fresh = FreshSize(root.get());
      // Allows three times a full write, plus 80 sectors so that a small store isn't judged by the
      // ratio alone. The comparison file is made in the same sector size, so both sides carry the
      // same kind of rounding.
      EXPECT_LE(medium.bytes.size(), 3 * fresh + 80 * sector) << "commit " << commit << ", a full write takes " << fresh;
      // Compares two ratios without dividing: size / fresh against the largest so far. Both stored
      // values start at 0, which makes the first test 0 >= 0, so equality must count or no sample
      // would ever be kept.
      if (medium.bytes.size() * fresh_then >= largest_ratio_size * fresh) {
        largest_ratio_size = medium.bytes.size();
        fresh_then = fresh;
      }
    }
  }
  RecordProperty("largest_size_over_fresh", std::to_string(largest_ratio_size) + "/" + std::to_string(fresh_then));
}

std::u16string NumberedStream(uint32_t number) {
  std::u16string name(1, u's');
  for (char digit : std::to_string(number)) name.push_back(static_cast<char16_t>(digit));
  return name;
}

// Commits of streams only (a storage would stamp the clock into the image), the root
// reopened half way so that the reader and both writers take part: the medium after each.
std::vector<std::vector<uint8_t>> StreamCommitRun(ULONG sector_size) {
  std::vector<std::vector<uint8_t>> images;
  VectorLockBytes medium;
  Ptr<IStorage> root;
  CreateRoot(medium, sector_size, root);
  // The seed is fixed, so two calls with the same sector size make the same changes and their
  // images can be compared byte by byte.
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 12; ++i) {
      // About one stream in three has 4096 to 13095 bytes and its own sectors; the rest have 0 to
      // 899 bytes and go into the mini stream.
      const size_t size = random() % 3 == 0 ? f::kMiniStreamCutoff + random() % 9000 : random() % 900;
      std::string text(size, '\0');
      for (char& c : text) c = static_cast<char>(random());
      const std::u16string name = NumberedStream(random() % 20);
      EXPECT_EQ(vntest::WriteStream(root.get(), name, text), S_OK);
    }
    root->DestroyElement(NumberedStream(random() % 20).c_str());  // present or not
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    images.push_back(medium.bytes);
    if (round == 2) {
      // The exclusive opening is released before the next one is made on the same medium. Rounds 0
      // to 2 use the root that created the file, rounds 3 to 5 one that read it back.
      root.Reset();
      EXPECT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, kChangingRoot, nullptr, 0, &root), S_OK);
    }
  }
  return images;
}

TEST_P(ChangeOnlyCommits, BuffersKeptFromEarlierWritesLeaveNoTraceInLaterOnes) {
  std::vector<std::vector<uint8_t>> fresh;
  // Buffers kept per thread start empty on a new thread. Joining at once makes the result complete
  // before it is used and keeps the two runs apart.
  std::thread([&] { fresh = StreamCommitRun(GetParam()); }).join();  // a thread that has kept nothing
  {
    // This thread's buffers are left holding other bytes: a larger store's commits, its
    // read-back, and a commit the medium broke off.
    VectorLockBytes medium;
    Ptr<IStorage> root;
    CreateRoot(medium, GetParam(), root);
    RandomChanges changes(root.get(), 5);
    for (int i = 0; i < 300; ++i) changes.Step();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    for (int i = 0; i < 40; ++i) changes.Step();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    const Model read = TreeOnMedium(medium);
    ASSERT_TRUE(read == changes.pending) << Difference(read, changes.pending);
    for (int i = 0; i < 40; ++i) changes.Step();
    medium.writes_before_fault = 2;
    // Two writes must be too few for this commit, so that it breaks off part way and leaves the
    // thread's buffers in the middle of their work. The medium and the root are then dropped with
    // the block.
    ASSERT_TRUE(FAILED(root->Commit(STGC_DEFAULT)));
  }
  // The same run again, now on the thread whose buffers have been used; any byte left over from
  // them would show as a different image.
  const std::vector<std::vector<uint8_t>> kept = StreamCommitRun(GetParam());
  ASSERT_EQ(kept.size(), fresh.size());
  // Compares whole images, unused space included, which reading the streams back would not cover.
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i] == fresh[i]) << "commit " << i;
}

// 512 selects the version 3 path in CreateRoot and 4096 the version 4 path.
INSTANTIATE_TEST_SUITE_P(SectorSizes, ChangeOnlyCommits, ::testing::Values(512u, 4096u));

}  // namespace
