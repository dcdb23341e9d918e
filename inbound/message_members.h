// The member lists of a server mail item: all its recipients (PR_MESSAGE_RECIPIENTS) or all
// its attachments (PR_MESSAGE_ATTACHMENTS), each member one recipient row or one attachment
// with its property values. The content loader fills them from the server (the mail's
// attachment tree, the item record's address lists); the message fills its recipient and
// attachment directories from them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"

class ItemPropTarget;
struct IItemObj;

// The tags that name the two lists.
inline constexpr ULONG kMemberListRecipients = PR_MESSAGE_RECIPIENTS;    // 0x0E12000D
inline constexpr ULONG kMemberListAttachments = PR_MESSAGE_ATTACHMENTS;  // 0x0E13000D

// What an attachment member carries beside MAPI's properties: its stored (possibly
// "Attach-n_" prefixed) name and the server handle of its piece.
inline constexpr ULONG kPropAttachStoredName = PROP_TAG(PT_UNICODE, 0x6611);
inline constexpr ULONG kPropAttachServerHandle = PROP_TAG(PT_STRING8, 0x6612);

// The list texts' member markers.
inline constexpr const WCHAR* kMemberOpen = u"<member>";
inline constexpr const WCHAR* kMemberClose = u"</member>";
inline constexpr const WCHAR* kMemberEnd = u"</member>\r\n";

// A member holds at most this many values; more are dropped. It starts with room for what
// it is given and at least this many.
inline constexpr ULONG kMemberValueCapacity = 512;
// The highest row id a member is given: a message numbers its child entries (row id + 1) in
// 16 bits.
inline constexpr LONG kMaxMemberRowId = 0xFFFE;
inline constexpr ULONG kMemberFirstRoom = 8;

// Member flags: the attachment is new to the message.
inline constexpr ULONG kMemberFlagNew = 0x1;

// An extension is kept only when shorter than this ('.docx' yes, '.jpeg2' no).
inline constexpr size_t kMaxAttachExtensionChars = 6;

// One recipient row or one attachment.
class VNInstancePropInnerPropCollection {
 public:
  VNInstancePropInnerPropCollection() = default;
  VNInstancePropInnerPropCollection(const VNInstancePropInnerPropCollection&) = delete;
  VNInstancePropInnerPropCollection& operator=(const VNInstancePropInnerPropCollection&) = delete;

  // Replaces the values by copies of the given ones: PT_ERROR values are skipped, 8-bit texts
  // become Unicode through the code page. Stops at the first failure and returns it.
  HRESULT SetProps(ULONG count, const SPropValue* values, UINT codePage);
  // Like IMAPIProp::GetProps over the values (one MAPI buffer for the caller): all of them
  // without a tag array; with one, each tag's first exact match or PT_ERROR
  // MAPI_E_NOT_FOUND (then MAPI_W_ERRORS_RETURNED). MAPI_E_NOT_FOUND before any set.
  HRESULT GetProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) const;
  // Replaces the values by those of one server attachment piece: stored name, method and
  // display title from its name, number, server handle, size, dates, names, extension, MIME
  // type. With `signedMessage` the signature piece of an S/MIME mail shows no names.
  HRESULT SetFromAttachmentItem(LONG number, IItemObj* item, bool signedMessage);
  // Appends one more value (dropped when the member is full).
  HRESULT AddValue(const SPropValue& value);

  // ---- Tagged text (message_members_text.cpp) -----------------------------------------
  // Appends "<TAG>value</TAG>" per value to the member's text, '&', '<' and '>' of texts
  // escaped; values that only mean something in this store (errors, row ids, provider entry
  // identifiers, attachment data and paths) are left out. Always 0.
  HRESULT AppendPropsAsText(ULONG count, const SPropValue* values);
  // Replaces the values by those of a tagged text, escapes undone and the values the writer
  // leaves out dropped: 0, E_UNEXPECTED for a malformed element (the values read before it
  // stay), E_OUTOFMEMORY.
  HRESULT ParseText(const std::u16string& text);
  // The member's tagged text as AppendPropsAsText made it.
  const std::u16string& GetText() const { return text_; }

  // The values; null before the first set.
  const MAPIPropValues* Values() const { return values_.get(); }
  const SPropValue* Find(ULONG tag) const;
  LONG GetAttachNumber() const { return attachNumber_; }
  ULONG GetFlags() const { return flags_; }
  void SetFlags(ULONG flags) { flags_ = flags; }

 private:
  // Discards the values and starts a new empty array with room for `capacity` values (at
  // most the member's capacity); AddValue makes more room up to that.
  HRESULT Restart(ULONG capacity = kMemberValueCapacity);

  std::unique_ptr<MAPIPropValues> values_;
  std::u16string text_;
  LONG attachNumber_ = 0;
  ULONG flags_ = 0;
};

// The tagged text of a member list written straight into one text, member by member: what
// WriteMembers gives for members made by AppendPropsAsText, without a member or a text of
// each (message_members_text.cpp).
class MemberTextWriter {
 public:
  explicit MemberTextWriter(ULONG listTag) : tag_(listTag) {}
  MemberTextWriter(const MemberTextWriter&) = delete;
  MemberTextWriter& operator=(const MemberTextWriter&) = delete;

  // Room for about this many members of that many characters each.
  void Reserve(size_t members, size_t charsEach) { text_.reserve(text_.size() + members * charsEach); }
  // One "<member>...</member>\r\n" block of the values as AppendPropsAsText writes them.
  void Append(ULONG count, const SPropValue* values);
  size_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  ULONG UnicodeTag() const { return PROP_TAG(PT_UNICODE, PROP_ID(tag_)); }
  const std::u16string& Text() const { return text_; }
  // As VNInstancePropOuterPropList's: 1 (nothing written) for no member.
  HRESULT SaveToItem(IItemObj* item) const;
  HRESULT SaveToTarget(ItemPropTarget& target) const;

 private:
  ULONG tag_;
  size_t count_ = 0;
  std::u16string text_;
};

// All recipients or all attachments of one mail item, in order.
class VNInstancePropOuterPropList {
 public:
  explicit VNInstancePropOuterPropList(ULONG listTag) : tag_(listTag) {}
  VNInstancePropOuterPropList(const VNInstancePropOuterPropList&) = delete;
  VNInstancePropOuterPropList& operator=(const VNInstancePropOuterPropList&) = delete;

  ULONG GetTag() const { return tag_; }
  // The list's tag as PT_UNICODE (0x0E12001F, 0x0E13001F): the name under which it is stored.
  ULONG UnicodeTag() const { return PROP_TAG(PT_UNICODE, PROP_ID(tag_)); }

  size_t Count() const { return members_.size(); }
  bool IsEmpty() const { return members_.empty(); }
  VNInstancePropInnerPropCollection& At(size_t index) { return *members_[index]; }
  const VNInstancePropInnerPropCollection& At(size_t index) const { return *members_[index]; }
  // Takes the member; E_INVALIDARG for none, E_OUTOFMEMORY when it cannot be kept.
  HRESULT Append(std::unique_ptr<VNInstancePropInnerPropCollection> member);
  void Clear() { members_.clear(); }

  // ---- Tagged text (message_members_text.cpp) -----------------------------------------
  // Each member's text between "<member>" and "</member>\r\n", in order: 0, or 1 (nothing
  // written) for an empty list.
  HRESULT WriteMembers(std::u16string& out) const;
  // Appends one member per "<member>" block: 1 when the text holds none, E_FAIL for an
  // unclosed block (earlier members stay), else 0. A block that does not parse is passed
  // over; in the attachment list a member whose PR_ATTACH_METHOD is none of ATTACH_BY_VALUE,
  // ATTACH_EMBEDDED_MSG and ATTACH_OLE is dropped.
  HRESULT ParseMembers(const std::u16string& text);
  // ParseMembers, then a one-off entry identifier for every member that has values but no
  // PR_ENTRYID: from its Unicode name, address type and address, else from the 8-bit ones.
  HRESULT ParseRecipients(const std::u16string& text, LPMAPISUP support);
  // The member text stored as the text value (kind 2) named after UnicodeTag, on the item
  // or into the target's record; WriteMembers' 1 for an empty list, else the write's result.
  HRESULT SaveToItem(IItemObj* item) const;
  HRESULT SaveToTarget(ItemPropTarget& target) const;

 private:
  ULONG tag_;
  std::vector<std::unique_ptr<VNInstancePropInnerPropCollection>> members_;
};

