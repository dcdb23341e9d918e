// Profile readings kept between calls: a logon reads the same sections of its profile again
// and again (every provider table, store open and service lookup), so what was read is kept
// with the registry's stamp of that reading and answers while the stamp is unchanged. Any
// change (a write of this process, another process's commit, a switch of database) shows
// in the stamp, so a kept reading answers exactly as a fresh read would.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/registry/registry_stamp.h"
#include "platform/mapi.h"

namespace vn::mapirt::profile_readings {

using RawValues = std::vector<std::pair<std::u16string, std::vector<BYTE>>>;

// A key's values as read; status ERROR_FILE_NOT_FOUND (or ERROR_PATH_NOT_FOUND) when the key
// was not there. Other failures are not kept.
struct ValuesReading {
  LSTATUS status = ERROR_SUCCESS;
  RawValues values;
};

// A profile's section keys as read, by UID with their key names; status as above.
struct SectionsReading {
  LSTATUS status = ERROR_SUCCESS;
  std::vector<std::pair<MAPIUID, std::u16string>> sections;
};

// The stamp is read with vnp::ReadRegistryStamp before the reading it stamps.
// The reading kept for the key path under `stamp` into *reading (null when none). A stamp
// other than the kept readings' drops them all.
void Find(const vnp::RegistryStamp& stamp, const std::u16string& path, std::shared_ptr<const ValuesReading>* reading);
void Find(const vnp::RegistryStamp& stamp, const std::u16string& path,
          std::shared_ptr<const SectionsReading>* reading);

// Keeps a reading taken after `stamp` was read; left out when the kept readings have moved
// on to another stamp meanwhile.
void Keep(const vnp::RegistryStamp& stamp, const std::u16string& path, std::shared_ptr<const ValuesReading> reading);
void Keep(const vnp::RegistryStamp& stamp, const std::u16string& path, std::shared_ptr<const SectionsReading> reading);

}  // namespace vn::mapirt::profile_readings
