// One object of the server model: a document, mail, event, container, user, group...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/dates.h"

namespace vnclient::model {

enum class ValueKind { kText, kInt, kBool, kDouble, kDate, kBinary, kTextList };

struct PropertyValue {
  ValueKind kind = ValueKind::kText;
  std::string text;                // kText; kBinary holds the raw bytes
  int64_t number = 0;              // kInt, kBool (0/1), kDate (UnixTime)
  double real = 0.0;               // kDouble
  std::vector<std::string> list;   // kTextList

  static PropertyValue Text(std::string value) { return {ValueKind::kText, std::move(value), 0, 0.0, {}}; }
  static PropertyValue Int(int64_t value) { return {ValueKind::kInt, {}, value, 0.0, {}}; }
  static PropertyValue Bool(bool value) { return {ValueKind::kBool, {}, value ? 1 : 0, 0.0, {}}; }
  static PropertyValue Date(UnixTime value) { return {ValueKind::kDate, {}, value, 0.0, {}}; }
  bool operator==(const PropertyValue&) const = default;
};

// Rights of an access list entry.
enum AccessRight : uint32_t {
  kRightRead = 0x1,
  kRightWrite = 0x2,
  kRightDelete = 0x4,
  kRightAdmin = 0x8,
  kRightsAll = 0xF,
};

struct AccessEntry {
  uint32_t principal = 0;  // a user or a group
  uint32_t rights = 0;
  bool operator==(const AccessEntry&) const = default;
};

using Bytes = std::shared_ptr<const std::string>;

// An earlier state of a document's content; the current state is the item's own.
struct Version {
  uint32_t number = 0;
  UnixTime created = kNoDate;
  uint32_t author = 0;
  std::string comment;
  std::string contentType;
  std::string fileName;
  Bytes content;
};

struct ServerItem {
  uint32_t id = 0;
  uint16_t classCode = 0;
  std::string name;
  std::string summary;
  std::string description;
  std::string body;
  std::string url;  // URL objects: the address they point at
  uint32_t owner = 0;
  uint32_t modifier = 0;
  UnixTime created = kNoDate;
  UnixTime modified = kNoDate;
  UnixTime expires = kNoDate;
  std::vector<uint32_t> parents;  // containers it appears in; the first is its home
  std::string contentType;
  std::string fileName;
  Bytes content;  // null when the item has no content
  std::string versionComment;  // comment of the current version
  std::map<std::string, PropertyValue> properties;        // named server properties
  std::map<std::string, PropertyValue> customProperties;  // properties of a custom class
  std::map<std::string, PropertyValue> attributes;        // "namespace:name"
  std::vector<AccessEntry> acl;
  std::vector<Version> versions;  // older versions, oldest first
  uint32_t lockOwner = 0;
  UnixTime lockTime = kNoDate;
  uint32_t link = 0;       // a reply: the topic it answers
  uint32_t subItemOf = 0;  // an attachment: the item it belongs to
  int32_t attachNumber = 0;  // an attachment part: its number, as the item reports it
  bool inlinePart = false;   // an attachment part shown in the body
  std::vector<uint32_t> members;  // a group: its users and groups
  std::string login;  // a user: login name
  std::string email;  // a user: mail address

  size_t ContentSize() const { return content ? content->size() : 0; }
  uint32_t HomeContainer() const { return parents.empty() ? 0 : parents.front(); }
};

}  // namespace vnclient::model
