// MessageRowView: a contents row's columns read over its entry's item record without making
// a message. A page-through reads every row once; a message made and released per row cost
// more than its columns. The view answers what the item data's rules ask of a message (its
// identity from the record, its state flags, its folder) and runs the same rules, so a row
// read this way answers what the message made for that read answers. Only a plain document
// whose record the folder reads alone, and whose entry stores no values of its own, is read
// so; any other row asks for a message (kRowNeedsMessage).
#pragma once

#include <string>

#include "messages/message_item_data.h"
#include "messages/message_rule_subject.h"
#include "server/message_descriptor.h"
#include "storekit/properties/last_error.h"

class MAPICacheStore;
class MAPIEntry;

// ReadColumns: the row is read through a message made for it.
inline constexpr HRESULT kRowNeedsMessage = S_FALSE;

// Whether a memory-mode entry keeps no stored values of its message: no property image and
// no side image of what a content load saved (the message itself may hold a cached object,
// which its owner checks).
bool EntryKeepsNoValues(MAPICacheStore* store, const BYTE* entryId, const MAPIEntry& entry);

class MessageRowView final : public MessageRuleSubject, public VNDescriptorOwner {
 public:
  // A view of one row of `folder` (not held: the caller holds the folder for the read).
  explicit MessageRowView(VNMAPIFolder& folder);
  MessageRowView(const MessageRowView&) = delete;
  MessageRowView& operator=(const MessageRowView&) = delete;

  // Binds the view to the entry (entryId its identifier) as a message made for a row read is
  // bound: S_OK; kRowNeedsMessage when only a message can answer the row.
  HRESULT Bind(MAPIEntry& entry, const BYTE* entryId);
  // The row's instance key, which the columns answer.
  SBinary InstanceKey() {
    return {descriptor_.InstanceKey().GetValueSize(), const_cast<BYTE*>(descriptor_.InstanceKey().GetValueBytes())};
  }
  HRESULT SetInstanceKey(const SBinary& key) { return descriptor_.InstanceKey().Assign(key.lpb, key.cb); }
  // Whether the view answers every one of the columns (else a message reads the row).
  static bool AnswersColumns(const SPropTagArray& columns);
  // The columns (every one of which the view answers) in row mode, as the bound row's message
  // answers them: S_OK or MAPI_W_ERRORS_RETURNED with one value per column.
  HRESULT ReadColumns(const SPropTagArray& columns, ULONG* count, LPSPropValue* values);

  // ---- MessageRuleSubject ------------------------------------------------------------------
  VNObjectDescriptorMessage& Descriptor() override { return descriptor_; }
  VNDescriptorOwner* DescriptorOwner() override { return this; }
  ULONG GetStateFlags() const override { return stateFlags_; }
  void AddStateFlags(ULONG flags) override { stateFlags_ |= flags; }
  int GetFamily() const override { return descriptor_.GetFamily(); }
  int GetFolderKind() const override;
  VNMAPIFolder* GetFolder() const override { return &folder_; }
  VNFolderStore* GetFolderStore() const override;
  HRESULT GetServerObject(IServerObject** server) override;
  const WCHAR* GetParentHandleW() override;
  VNMAPIMessage* OpenedMessage() override { return nullptr; }

  // ---- VNDescriptorOwner -----------------------------------------------------------------
  VNObjectDescriptor* GetDescriptor() override { return &descriptor_; }
  VNDescriptorOwner* GetParentOwner() override;
  VNDescriptorStore* GetDescriptorStore() override;
  MAPILastError* GetLastErrorRecord() override { return &lastError_; }
  ULONG GetOwnerFlags() override { return stateFlags_; }
  void AddOwnerFlags(ULONG flags) override { stateFlags_ |= flags; }

 private:
  VNMAPIFolder& folder_;
  VNObjectDescriptorMessage descriptor_;
  // No owner for the record and the loader: the view reads nothing from the server.
  MessageItemData itemData_{this, nullptr};
  ULONG stateFlags_ = 0;
  MAPILastError lastError_;
  std::u16string parentHandleW_;
};
