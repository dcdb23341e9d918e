// Search restrictions turned into server queries. Outlook hands a search folder an
// SRestriction tree; the server answers queries made of named conditions ("subject"
// "contains" "budget") grouped with "and", "or" and "not". The translation runs in two
// passes: Build copies the restriction into MAPISearchRestriction nodes, refusing what the
// server cannot answer and collecting the Outlook item classes the search is about; then
// Translate writes the copy as a condition tree on the desktop client's query object.
//
// Values travel to the query object as typed VARIANTs through its condition calls, never
// spliced into query text, so no value can change the structure of the query.
#pragma once

#include <memory>

#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"
#include "support/object_lists.h"

struct IQuery;
struct IQueryCondition;
class SearchRestrictionRoot;

// Bits of SearchRestrictionRoot's class words: the bit number is the index of the class in
// the table of item classes a search can name ("IPM.Note" bit 0 ... "IPM.DistList" bit 9).
constexpr ULONG kSearchClassNote = 0x1;
constexpr ULONG kSearchClassPost = 0x2;
constexpr ULONG kSearchClassDocument = 0x4;
constexpr ULONG kSearchClassAppointment = 0x20;

// Set in the fourth option word, a condition the server cannot answer fails the whole
// translation; by default it is left out of its group and the rest of the query runs.
constexpr ULONG kOptions4SearchStopsAtUntranslatable = 0x8;

// Build's answer for a restriction that adds nothing to the query (RES_EXIST on a time the
// server always has, a group all of whose members were left out).
constexpr HRESULT kSearchNothingToAdd = 1;

// Bit number of the item class a PR_MESSAGE_CLASS value names (the first table entry the
// value begins with, letter case ignored); -1 for none or a value that is not text.
int SearchClassIndex(const SPropValue& value);

// The server's entity type of a message-class value: "MailMessage", "Bulletin", "Event" or
// "File".
const char* SearchEntityType(const SPropValue& value);

// One node of the copy of a restriction.
class MAPISearchRestriction {
 public:
  MAPISearchRestriction(SearchRestrictionRoot* root, MAPISearchRestriction* parent);
  MAPISearchRestriction(const MAPISearchRestriction&) = delete;
  MAPISearchRestriction& operator=(const MAPISearchRestriction&) = delete;

  // Copies the restriction into this node and its children. S_OK, kSearchNothingToAdd
  // (the caller drops the node), MAPI_E_TOO_COMPLEX for what the server cannot answer or
  // nesting deeper than the table restrictions allow, E_INVALIDARG for a restriction whose
  // parts are missing, E_OUTOFMEMORY.
  HRESULT Build(const SRestriction* restriction, int depth = 0);

  // Writes the node as items of `target`. S_OK, kSearchNothingToAdd when nothing was added,
  // E_INVALIDARG for a condition the server has no name for (a group leaves such members
  // out unless they lie under a "not" or the options ask otherwise), MAPI_E_TOO_COMPLEX for
  // an untranslatable member under a "not", E_FAIL when the query object refuses a group.
  HRESULT Translate(IQueryCondition* target);

  ULONG type = 0;
  ULONG relop = 0;
  ULONG propTag = 0;     // RES_SUBRESTRICTION: the subobject
  ULONG subObject = 0;   // the subobject of the enclosing RES_SUBRESTRICTION, set by Translate
  ULONG size = 0;        // RES_SIZE
  ULONG fuzzyLevel = 0;  // RES_CONTENT; kept, the server matches substrings alone
  MAPIPropValues value;  // RES_CONTENT and RES_PROPERTY: a copy of the value
  CppObjList<MAPISearchRestriction> children;
  SearchRestrictionRoot* root;
  MAPISearchRestriction* parent;

 private:
  HRESULT BuildChildren(ULONG count, const SRestriction* restrictions, int depth);
  HRESULT BuildOnlyChild(const SRestriction* restriction, int depth);
  HRESULT CopyValue(const SPropValue* from);
  void NoteClass();
  bool IsNotOfNonMessageClasses() const;
  bool UnderNot() const;
  HRESULT TranslateGroup(IQueryCondition* target, const char* op);
  HRESULT TranslateProperty(IQueryCondition* target) const;
  HRESULT TranslateContent(IQueryCondition* target) const;
  HRESULT TranslateSize(IQueryCondition* target) const;
};

// The translation of one restriction: the copy and the classes it is about.
class SearchRestrictionRoot {
 public:
  SearchRestrictionRoot() = default;
  SearchRestrictionRoot(const SearchRestrictionRoot&) = delete;
  SearchRestrictionRoot& operator=(const SearchRestrictionRoot&) = delete;

  // S_OK, kSearchNothingToAdd (no condition at all) or Build's error; a second call starts
  // over.
  HRESULT Build(const SRestriction* restriction);
  // Translates the copy into the condition root of the query; kSearchNothingToAdd when
  // there is nothing to translate.
  HRESULT TranslateInto(IQuery* query);

  const MAPISearchRestriction* Node() const { return node_.get(); }
  // The classes the search asks for (an OR of classes under the top AND), and the classes
  // it excludes (the same OR under a NOT).
  ULONG classBits = 0;
  ULONG excludedClassBits = 0;

 private:
  std::unique_ptr<MAPISearchRestriction> node_;
};
