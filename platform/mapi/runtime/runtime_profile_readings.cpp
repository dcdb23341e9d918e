/*
 * Keeps registry readings for the whole process, all belonging to one registry stamp and guarded
 * by one mutex. A lookup under another stamp empties both maps and makes that stamp the current
 * one; the caller then reads the registry and hands the result to Keep. A reading is therefore
 * accepted only after a lookup has set its stamp. Readings are shared as pointers to const, so one
 * already handed out stays valid when the maps are emptied.
 */
#include "mapi/runtime/runtime_profile_readings.h"

#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace vn::mapirt::profile_readings {
namespace {

class KeptReadings {
 public:
  template <class Reading>
  using Map = std::unordered_map<std::u16string, std::shared_ptr<const Reading>>;

  template <class Reading>
  std::shared_ptr<const Reading> Find(const vnp::RegistryStamp& stamp, const std::u16string& path) {
    std::lock_guard lock(mutex_);
    if (!MoveTo(stamp)) return nullptr;
    const Map<Reading>& map = MapOf<Reading>();
    const auto found = map.find(path);
    return found == map.end() ? nullptr : found->second;
  }

  template <class Reading>
  void Keep(const vnp::RegistryStamp& stamp, const std::u16string& path, std::shared_ptr<const Reading> reading) {
    std::lock_guard lock(mutex_);
    // Without this test a slow reader could put values read before a change among those of the
    // newer stamp.
    if (have_ && stamp_ == stamp) MapOf<Reading>()[path] = std::move(reading);
  }

 private:
  // True when the readings kept are of `stamp`; else they go and `stamp` is the new one.
  bool MoveTo(const vnp::RegistryStamp& stamp) {
    // Must run with mutex_ held, as it may replace the stamp and both maps together.
    if (have_ && stamp_ == stamp) return true;
    values_.clear();
    sections_.clear();
    stamp_ = stamp;
    have_ = true;
    return false;
  }

  template <class Reading>
  Map<Reading>& MapOf() {
    // A third type of reading would need its own branch and map, as whatever is not a
    // ValuesReading is taken for sections.
    if constexpr (std::is_same_v<Reading, ValuesReading>) {
      return values_;
    } else {
      return sections_;
    }
  }

  std::mutex mutex_;
  bool have_ = false;
  vnp::RegistryStamp stamp_;
  Map<ValuesReading> values_;      // by section key path
  Map<SectionsReading> sections_;  // by profile key path
};

KeptReadings& Kept() {
  static auto* kept = new KeptReadings;  // lives for the process, as the registry does
  return *kept;
}

}  // namespace

void Find(const vnp::RegistryStamp& stamp, const std::u16string& path, std::shared_ptr<const ValuesReading>* reading) {
  *reading = Kept().Find<ValuesReading>(stamp, path);
}

void Find(const vnp::RegistryStamp& stamp, const std::u16string& path,
          std::shared_ptr<const SectionsReading>* reading) {
  *reading = Kept().Find<SectionsReading>(stamp, path);
}

void Keep(const vnp::RegistryStamp& stamp, const std::u16string& path, std::shared_ptr<const ValuesReading> reading) {
  Kept().Keep(stamp, path, std::move(reading));
}

void Keep(const vnp::RegistryStamp& stamp, const std::u16string& path,
          std::shared_ptr<const SectionsReading> reading) {
  Kept().Keep(stamp, path, std::move(reading));
}

}  // namespace vn::mapirt::profile_readings
