#include "win32/kernel/folder_name_index.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/kernel/errors.h"
#include "win32/kernel/case_fold.h"
#include "win32/kernel/folder_change_watch.h"
#include "win32/kernel/named_objects.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

// Generations shared by the user's processes, one per folder hash (two folders sharing a
// slot only cost each other a re-read).
constexpr size_t kGenerationSlots = 4096;
constexpr const char16_t* kGenerationsName = u"vnplatform.FolderGenerations";
// Folders indexed at once; beyond, the oldest index is dropped.
constexpr size_t kMaxIndexedFolders = 64;
// An addition updates an index only when it was checked against the folder this recently;
// otherwise the index is read again at its next use.
constexpr auto kFreshness = std::chrono::seconds(1);

struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  off_t size = 0;

  static FolderStamp Of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, info.st_size};
  }
  bool operator==(const FolderStamp& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec && size == other.size;
  }
};

// The host names that fold to one name: the smallest, and the others (twins only a host
// tool can make; almost always none).
struct Spellings {
  std::string smallest;
  std::vector<std::string> others;
};

struct FolderIndex {
  FolderStamp stamp;
  uint64_t generation = 0;
  std::chrono::steady_clock::time_point checked;
  uint64_t order = 0;                                   // when it was read, for eviction
  int watch = -1;                                       // the folder's notices, or -1: checked by stamp
  std::unordered_map<std::u16string, Spellings> names;  // by folded name
};

class SharedGenerations {
 public:
  SharedGenerations() {
    bool created = false;
    const size_t bytes = kGenerationSlots * sizeof(uint64_t);
    if (file_.Create(NamedKind::kMapping, kGenerationsName, bytes, &created, [](int) { return true; }) !=
        ERROR_SUCCESS)
      return;
    void* view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file_.Descriptor(), 0);
    if (view != MAP_FAILED) slots_ = static_cast<uint64_t*>(view);
  }

  // Without the shared table (no runtime folder) every generation reads 0: the stamps alone
  // tell changes apart.
  uint64_t Load(const FolderStamp& stamp) {
    return slots_ ? std::atomic_ref<uint64_t>(Slot(stamp)).load(std::memory_order_acquire) : 0;
  }
  // Returns the generation before the bump.
  uint64_t Bump(const FolderStamp& stamp) {
    return slots_ ? std::atomic_ref<uint64_t>(Slot(stamp)).fetch_add(1, std::memory_order_acq_rel) : 0;
  }

 private:
  uint64_t& Slot(const FolderStamp& stamp) {
    const uint64_t key = static_cast<uint64_t>(stamp.inode) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(stamp.device);
    return slots_[key % kGenerationSlots];
  }

  NamedObjectFile file_;
  uint64_t* slots_ = nullptr;
};

class FolderIndexes {
 public:
  // folderInfo: the folder's status, read just now.
  bool Find(const std::string& folder, const struct stat& folderInfo, std::u16string_view name, std::string* found) {
    const std::u16string wanted = FoldCase(name);
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      FolderIndex* index = Current(folder, folderInfo, attempt > 0);
      if (index == nullptr) return false;
      auto it = index->names.find(wanted);
      if (it == index->names.end()) return false;
      // The entry may have gone since: then read the folder again.
      struct stat info;
      if (lstat(Join(folder, it->second.smallest).c_str(), &info) == 0) {
        *found = it->second.smallest;
        return true;
      }
    }
    return false;
  }

  // This process added or removed the entry at hostPath.
  void Changed(const std::string& hostPath, bool added) {
    const size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    const std::string leaf = hostPath.substr(slash + 1);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) return;
    const FolderStamp stamp = FolderStamp::Of(info);
    std::lock_guard lock(mutex_);
    const uint64_t before = generations_.Bump(stamp);
    auto it = indexes_.find(folder);
    if (it == indexes_.end()) return;
    FolderIndex& index = it->second;
    if (index.watch >= 0) return;  // its notice says so
    // Someone else changed the folder meanwhile, or the index was not checked lately.
    const bool current = before == index.generation && index.stamp.inode == stamp.inode &&
                         std::chrono::steady_clock::now() - index.checked <= kFreshness;
    if (!current) {
      Drop(it);
      return;
    }
    if (added) Insert(index, leaf);
    else Remove(index, leaf);
    index.stamp = stamp;
    index.generation = before + 1;
  }

 private:
  static std::string Join(const std::string& folder, const std::string& leaf) {
    return folder.size() == 1 && folder[0] == '/' ? folder + leaf : folder + "/" + leaf;
  }

  // Both keep the spellings exact, so a notice applied twice changes nothing.
  static void Insert(FolderIndex& index, std::string_view hostName) {
    auto [it, inserted] = index.names.try_emplace(FoldCase(Utf8ToUtf16(hostName)), Spellings{std::string(hostName), {}});
    if (inserted) return;
    Spellings& spellings = it->second;
    if (hostName == spellings.smallest) return;
    for (const std::string& other : spellings.others)
      if (hostName == other) return;
    if (hostName < spellings.smallest) {
      spellings.others.push_back(std::move(spellings.smallest));
      spellings.smallest = hostName;
    } else {
      spellings.others.emplace_back(hostName);
    }
  }

  static void Remove(FolderIndex& index, std::string_view hostName) {
    auto it = index.names.find(FoldCase(Utf8ToUtf16(hostName)));
    if (it == index.names.end()) return;
    Spellings& spellings = it->second;
    std::vector<std::string>& others = spellings.others;
    if (hostName != spellings.smallest) {
      for (auto other = others.begin(); other != others.end(); ++other)
        if (hostName == *other) {
          others.erase(other);
          break;
        }
      return;
    }
    if (others.empty()) {
      index.names.erase(it);
      return;
    }
    auto next = std::min_element(others.begin(), others.end());
    spellings.smallest = std::move(*next);
    others.erase(next);
  }

  // Applies the folders' queued notices to their indexes; when some were lost, no watched
  // index is trusted.
  void ApplyNotices() {
    const bool complete = watch_.Drain([this](int wd, FolderChangeWatch::Change change, std::string_view name) {
      auto [first, last] = watched_.equal_range(wd);
      std::vector<std::string> gone;
      for (auto it = first; it != last; ++it) {
        FolderIndex& index = indexes_.at(it->second);
        if (change == FolderChangeWatch::Change::kAdded) Insert(index, name);
        else if (change == FolderChangeWatch::Change::kRemoved) Remove(index, name);
        else gone.push_back(it->second);
      }
      for (const std::string& folder : gone) Drop(indexes_.find(folder));
    });
    if (complete) return;
    for (auto it = indexes_.begin(); it != indexes_.end();) {
      auto next = std::next(it);
      if (it->second.watch >= 0) Drop(it);
      it = next;
    }
  }

  // The folder's index, read again when the folder changed (or when asked to). A watched
  // index follows every change through its notices; any other is trusted only while the
  // folder's stamp and generation are those it was read at.
  FolderIndex* Current(const std::string& folder, const struct stat& info, bool reread) {
    const FolderStamp stamp = FolderStamp::Of(info);
    const uint64_t generation = generations_.Load(stamp);
    ApplyNotices();
    auto it = indexes_.find(folder);
    if (it != indexes_.end() && !reread) {
      FolderIndex& index = it->second;
      const bool sameFolder = index.stamp.device == stamp.device && index.stamp.inode == stamp.inode;
      if (index.watch >= 0 ? sameFolder : index.stamp == stamp && index.generation == generation) {
        index.checked = std::chrono::steady_clock::now();
        return &index;
      }
    }
    if (it != indexes_.end()) Drop(it);
    if (indexes_.size() >= kMaxIndexedFolders) DropOldest();
    it = indexes_.emplace(folder, FolderIndex{}).first;
    FolderIndex& index = it->second;
    // Stamped and watched before the read: a change during it shows in a notice or at the
    // next use.
    index = FolderIndex{stamp, generation, std::chrono::steady_clock::now(), ++reads_, watch_.Add(folder), {}};
    if (index.watch >= 0) watched_.emplace(index.watch, folder);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      Drop(it);
      return nullptr;
    }
    while (dirent* entry = readdir(dir)) {
      std::string_view entryName(entry->d_name);
      if (entryName == "." || entryName == "..") continue;
      Insert(index, entryName);
    }
    closedir(dir);
    // Notices of changes made while the folder was read: applied again to names the read
    // may already have seen, they leave the names as the changes did.
    ApplyNotices();
    it = indexes_.find(folder);
    return it == indexes_.end() ? nullptr : &it->second;
  }

  void Drop(std::unordered_map<std::string, FolderIndex>::iterator it) {
    const int wd = it->second.watch;
    if (wd >= 0) {
      auto [first, last] = watched_.equal_range(wd);
      for (auto at = first; at != last; ++at)
        if (at->second == it->first) {
          watched_.erase(at);
          break;
        }
      if (watched_.count(wd) == 0) watch_.Remove(wd);
    }
    indexes_.erase(it);
  }

  void DropOldest() {
    auto oldest = indexes_.begin();
    for (auto it = indexes_.begin(); it != indexes_.end(); ++it)
      if (it->second.order < oldest->second.order) oldest = it;
    Drop(oldest);
  }

  std::mutex mutex_;
  SharedGenerations generations_;
  FolderChangeWatch watch_;
  std::unordered_map<std::string, FolderIndex> indexes_;
  std::unordered_multimap<int, std::string> watched_;  // watch descriptor to the folders it serves
  uint64_t reads_ = 0;
};

FolderIndexes& Indexes() {
  static FolderIndexes* indexes = new FolderIndexes;  // used until the process ends
  return *indexes;
}

}  // namespace

bool FindEntryIgnoringCase(const std::string& folder, std::u16string_view name, std::string* found) {
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && Indexes().Find(folder, info, name, found);
}

bool FindEntryIgnoringCase(const std::string& folder, const struct stat& folderInfo, std::u16string_view name,
                           std::string* found) {
  return Indexes().Find(folder, folderInfo, name, found);
}

void NoteEntryAdded(const std::string& hostPath) { Indexes().Changed(hostPath, true); }

void NoteEntryRemoved(const std::string& hostPath) { Indexes().Changed(hostPath, false); }

}  // namespace vnp
