// The text form of the server model, readable by a person: the sample server folder is
// written in it, and the stored model keeps each item in it.
//
//   [Document-120]               one section per object, headed by its handle
//   name = Quarterly report       key = value; \n \r \t \\ escape a value's characters
//   parent = Collection-12        repeatable keys: parent, member, access, version, list values
//   prop.OutlookMessageClass = text IPM.Document
//
// The server file holds a [Server] section and one [Class Name] section per custom class.
// Any fault (unknown key, bad number or date, dangling reference...) is reported with the
// file's name and the line; nothing of a faulty input is taken.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_model.h"

namespace vnclient::model {

struct FormatError {
  std::string file;
  int line = 0;
  std::string message;
  std::string Text() const;  // "file:line: message"
};

struct Entry {
  std::string key;
  std::string value;  // unescaped
  std::string raw;    // as written
  int line = 0;
};

struct Section {
  std::string header;  // between the brackets
  int line = 0;
  std::vector<Entry> entries;
};

// Splits a text into sections; false with the error on a malformed line.
bool ParseSections(std::string_view text, const std::string& fileName, std::vector<Section>& sections,
                   FormatError& error);

// Server description: [Server] and [Class ...] sections. References (user, root, shortcuts)
// stay as handles until the items are known.
struct ServerSection {
  ServerInfo info;
  ClassTable classes;
  std::string userHandle;
  std::string rootHandle;
  std::vector<std::pair<std::string, int>> shortcutHandles;
  int line = 0;
};
bool ReadServerSections(const std::vector<Section>& sections, const std::string& fileName, ServerSection& server,
                        FormatError& error);
std::string WriteServerSections(const ServerInfo& info, const ClassTable& classes,
                                const std::function<std::string(uint32_t)>& handleOf);

// Content references are resolved by the caller: a sample file path, or a stored blob.
using ContentResolver = std::function<bool(const std::string& reference, Bytes& content, std::string& error)>;
using ContentNamer = std::function<std::string(const ServerItem& item, int version, const Bytes& content)>;

// A handle an item refers to, kept with where it was written until every item is known.
enum class ReferenceRole { kUser, kPrincipal, kContainer, kAny };
struct Reference {
  std::string handle;
  ReferenceRole role = ReferenceRole::kAny;
  std::string file;
  int line = 0;
};

// Items read from sections; their references are listed for CheckReferences.
bool ReadItemSections(const std::vector<Section>& sections, const std::string& fileName, const ClassTable& classes,
                      const ContentResolver& resolveContent, std::vector<ServerItem>& items,
                      std::vector<Reference>& references, FormatError& error);
// Every reference must name an item (by id) of the handle's class that fits its role.
bool CheckReferences(const std::vector<Reference>& references,
                     const std::function<const ServerItem*(uint32_t)>& find, const ClassTable& classes,
                     FormatError& error);
std::string WriteItemSection(const ServerItem& item, const ClassTable& classes,
                             const std::function<std::string(uint32_t)>& handleOf, const ContentNamer& nameContent);

}  // namespace vnclient::model
