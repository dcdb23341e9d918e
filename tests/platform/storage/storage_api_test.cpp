// IStorage and IStream on compound files: modes, transactions, names, copy and move,
// share modes within and between processes, and the documented errors.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/common/joined_text.h"
#include "storage_test_support.h"

namespace {

using vntest::ElementNames;
using vntest::kExclusiveRead;
using vntest::kExclusiveWrite;
using vntest::Ptr;
using vntest::ReadStream;
using vntest::ScratchFolder;
using vntest::VectorLockBytes;
using vntest::WriteStream;

// Without STGM_CREATE this mode opens what already exists. On a file, the deny-write part makes a
// second opening with this same mode fail, while on lock bytes no share mode is enforced.
constexpr DWORD kTransactedRoot = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
// Direct mode needs no Commit: the tests using it release the root, and the changes are then on
// the medium.
constexpr DWORD kDirectRoot = STGM_DIRECT | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// The tests only compare this value with what they read back, so what matters is that it differs
// from GUID_NULL.
const CLSID kMessageClass = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Fixture with a transacted root on lock bytes in memory. The tests open the same medium_ a second
// time to see what has really been committed, as opposed to what root_ shows from its own pending
// state.
class Transactions : public ::testing::Test {
 protected:
  // Also called directly by a test that loops over cases. STGM_CREATE then replaces whatever the
  // previous case left on the same medium, so root_ has to be released first.
  void SetUp() override {
    ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium_, kTransactedRoot | STGM_CREATE, 0, &root_), S_OK);
  }
  // Releases before opening: whatever was not committed is dropped with the old root, so the new
  // one shows just what the medium holds.
  void Reopen() {
    root_.Reset();
    ASSERT_EQ(StgOpenStorageOnILockBytes(&medium_, nullptr, kTransactedRoot, nullptr, 0, &root_), S_OK);
  }
  // Declared before root_, because members are destroyed in reverse order and the storage must go
  // before the medium it works on.
  VectorLockBytes medium_;
  Ptr<IStorage> root_;
};

// Follows one stream through both levels of commit: the child's commit moves it into the root's
// pending state, and the root's commit moves it to the medium. Each level is checked before the
// next commit.
TEST_F(Transactions, NestedCommitPublishesOnlyIntoTheParentUntilTheRootCommits) {
  Ptr<IStorage> child;
  ASSERT_EQ(root_->CreateStorage(u"child", STGM_TRANSACTED | kExclusiveWrite, 0, 0, &child), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"data", "pending"), S_OK);
  ASSERT_EQ(child->Commit(STGC_DEFAULT), S_OK);
  // An open element cannot be opened again, so the child has to be released before the root can
  // open it below.
  child.Reset();
  {
    // The root sees the child's commit; the medium does not yet.
    ASSERT_EQ(root_->OpenStorage(u"child", nullptr, kExclusiveRead, nullptr, 0, &child), S_OK);
    EXPECT_EQ(ReadStream(child.get(), u"data"), "pending");
    child.Reset();
    // A separate opening of the medium shares no pending state with root_. It opens successfully
    // although nothing was committed yet, since creating the docfile already left an empty one
    // there.
    Ptr<IStorage> other;
    ASSERT_EQ(StgOpenStorageOnILockBytes(&medium_, nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ,
                                         nullptr, 0, &other),
              S_OK);
    EXPECT_TRUE(ElementNames(other.get()).empty());
  }
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
  Reopen();
  ASSERT_EQ(root_->OpenStorage(u"child", nullptr, kExclusiveRead, nullptr, 0, &child), S_OK);
  EXPECT_EQ(ReadStream(child.get(), u"data"), "pending");
}

// The child commits while it is still empty and writes afterwards. So the element itself survives
// in the parent, but without the stream "lost".
TEST_F(Transactions, UncommittedChildChangesAreLostWithTheChild) {
  ASSERT_EQ(WriteStream(root_.get(), u"keep", "1"), S_OK);
  {
    Ptr<IStorage> child;
    ASSERT_EQ(root_->CreateStorage(u"child", STGM_TRANSACTED | kExclusiveWrite, 0, 0, &child), S_OK);
    ASSERT_EQ(child->Commit(STGC_DEFAULT), S_OK);
    ASSERT_EQ(WriteStream(child.get(), u"lost", "x"), S_OK);
  }
  // The child was released without a second Commit, so the root publishes the child's empty state,
  // together with "keep", which was written into the root directly.
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
  Reopen();
  Ptr<IStorage> child;
  ASSERT_EQ(root_->OpenStorage(u"child", nullptr, kExclusiveRead, nullptr, 0, &child), S_OK);
  EXPECT_TRUE(ElementNames(child.get()).empty());
  EXPECT_EQ(ReadStream(root_.get(), u"keep"), "1");
}

// A revert goes back to the committed state and cuts off openings below it, whether their element
// vanishes with the revert (child and its stream) or survives it (the stream "old").
TEST_F(Transactions, RevertDiscardsAndKillsWhatWasOpenedUnderneath) {
  ASSERT_EQ(WriteStream(root_.get(), u"old", "committed"), S_OK);
  // Sets the state to return to: a root holding just "old". The child created next is not part of
  // it.
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
  Ptr<IStorage> child;
  ASSERT_EQ(root_->CreateStorage(u"child", kExclusiveWrite, 0, 0, &child), S_OK);
  Ptr<IStream> stream;
  ASSERT_EQ(child->CreateStream(u"s", kExclusiveWrite, 0, 0, &stream), S_OK);
  Ptr<IStream> top;
  ASSERT_EQ(root_->OpenStream(u"old", nullptr, kExclusiveWrite, 0, &top), S_OK);
  // Nine bytes, exactly as long as "committed", so the change cannot be told by size; the content
  // check at the end has to catch it.
  ASSERT_EQ(top->Write("changed!!", 9, nullptr), S_OK);

  ASSERT_EQ(root_->Revert(), S_OK);
  char byte;
  ULONG read;
  // The pointers themselves stay valid after the revert, as the test still holds its references.
  // The calls through them fail with STG_E_REVERTED instead of touching the restored state.
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(top->Read(&byte, 1, &read), STG_E_REVERTED);
  EXPECT_EQ(child->CreateStream(u"t", kExclusiveWrite, 0, 0, &stream), STG_E_REVERTED);
  STATSTG stat;
  EXPECT_EQ(child->Stat(&stat, STATFLAG_NONAME), STG_E_REVERTED);
  // The root that was reverted stays usable, and the new child is gone from it.
  EXPECT_EQ(ElementNames(root_.get()), std::vector<std::u16string>{u"old"});
  EXPECT_EQ(ReadStream(root_.get(), u"old"), "committed");
}

// Reverting a nested storage goes back to its own last commit, although the root has not committed
// at all. The storage on which Revert is called remains open and readable, unlike openings below a
// reverted parent.
TEST_F(Transactions, RevertOfANestedStorageKeepsItsLastCommit) {
  Ptr<IStorage> child;
  ASSERT_EQ(root_->CreateStorage(u"c", STGM_TRANSACTED | kExclusiveWrite, 0, 0, &child), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"a", "first"), S_OK);
  ASSERT_EQ(child->Commit(STGC_DEFAULT), S_OK);
  // One changed stream and one new one: the revert has to restore the content of "a" and also
  // remove "b".
  ASSERT_EQ(WriteStream(child.get(), u"a", "second"), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"b", "new"), S_OK);
  ASSERT_EQ(child->Revert(), S_OK);
  EXPECT_EQ(ReadStream(child.get(), u"a"), "first");
  EXPECT_EQ(ElementNames(child.get()), std::vector<std::u16string>{u"a"});
}

// A transacted child shares its parent's element as the state it reverts to (and a read-only
// one reads it): times the parent sets while the child is open must not reach the child.
TEST_F(Transactions, AnOpenChildKeepsItsOwnStateWhenTheParentSetsItsTimes) {
  // The two times differ in both halves, so comparing a single half is enough to tell them apart.
  const FILETIME before{0x11111111, 0x01D00000}, after{0x22222222, 0x01D00002};
  struct Case {
    const char* name;
    DWORD mode;
    bool commit_then_change;  // the child commits, changes more, and reverts after the parent's change
  };
  const Case cases[] = {
      {"read-only child reads what it was opened on", STGM_TRANSACTED | kExclusiveRead, false},
      {"writable child reverts to its own commit", STGM_TRANSACTED | kExclusiveWrite, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root must go before SetUp creates a new docfile over the same medium, so that each case
    // starts without the element of the previous one.
    root_.Reset();
    SetUp();
    {
      // Scoped so that the new storage is closed again before the parent opens it below in the
      // mode under test.
      Ptr<IStorage> made;
      ASSERT_EQ(root_->CreateStorage(u"c", kExclusiveWrite, 0, 0, &made), S_OK);
      ASSERT_EQ(WriteStream(made.get(), u"a", "first"), S_OK);
    }
    ASSERT_EQ(root_->SetElementTimes(u"c", &before, nullptr, &before), S_OK);
    Ptr<IStorage> child;
    ASSERT_EQ(root_->OpenStorage(u"c", nullptr, c.mode, nullptr, 0, &child), S_OK);
    // With this commit the child has a state of its own to revert to, stamped with the earlier
    // times, before the parent changes them.
    if (c.commit_then_change) {
      ASSERT_EQ(child->Commit(STGC_DEFAULT), S_OK);
    }
    // Setting times is accepted while the element is open. The parent's entry changes here, and
    // the checks below make sure that the child's view does not.
    ASSERT_EQ(root_->SetElementTimes(u"c", &after, nullptr, &after), S_OK);
    // The writable child goes through a revert, because the state it returns to is the one that
    // could have been shared with the parent and so have picked up the later times.
    if (c.commit_then_change) {
      ASSERT_EQ(WriteStream(child.get(), u"a", "second"), S_OK);
      ASSERT_EQ(child->Revert(), S_OK);
    }
    STATSTG stat;
    ASSERT_EQ(child->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.mtime.dwHighDateTime, before.dwHighDateTime);
    EXPECT_EQ(stat.mtime.dwLowDateTime, before.dwLowDateTime);
    EXPECT_EQ(ReadStream(child.get(), u"a"), "first");
    // The parent cannot open the element again while this opening exists. Its release also commits
    // nothing, so the parent's times are not overwritten.
    child.Reset();
    // The parent keeps the times it set.
    ASSERT_EQ(root_->OpenStorage(u"c", nullptr, kExclusiveRead, nullptr, 0, &child), S_OK);
    ASSERT_EQ(child->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.mtime.dwLowDateTime, after.dwLowDateTime);
  }
}

// A child's commit publishes a copy: what it changes afterwards stays out of the parent until
// the next commit, and a read-only opening of the parent's copy never sees it.
TEST_F(Transactions, ChangesAfterAChildsCommitStayOutOfTheParent) {
  // What the parent holds of the child, read through a copy of the whole parent.
  auto parent_reads = [this](const std::u16string& name) {
    // The child is open during these checks, so the parent cannot open it a second time to look.
    // CopyTo still reads it, and the copy can be opened freely. The medium is declared first so
    // that it outlives the storages on it.
    VectorLockBytes copy_medium;
    Ptr<IStorage> copy, copied;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a string. The null check at the end covers a failed opening.
    EXPECT_EQ(StgCreateDocfileOnILockBytes(&copy_medium, kTransactedRoot | STGM_CREATE, 0, &copy), S_OK);
    EXPECT_EQ(root_->CopyTo(0, nullptr, nullptr, copy.get()), S_OK);
    EXPECT_EQ(copy->OpenStorage(u"c", nullptr, kExclusiveRead, nullptr, 0, &copied), S_OK);
    return copied ? ReadStream(copied.get(), name) : std::string("(no child)");
  };
  Ptr<IStorage> child;
  ASSERT_EQ(root_->CreateStorage(u"c", STGM_TRANSACTED | kExclusiveWrite, 0, 0, &child), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"a", "first"), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"held", "before"), S_OK);
  {
    // A stream held open across the commit writes into the child's state only.
    Ptr<IStream> held;
    // The stream stays open over the commit, so it could still point at the very data the commit
    // has just handed to the parent.
    ASSERT_EQ(child->OpenStream(u"held", nullptr, kExclusiveWrite, 0, &held), S_OK);
    ASSERT_EQ(child->Commit(STGC_DEFAULT), S_OK);
    // Six bytes over the six of "before": the whole content is replaced at the same length, and a
    // buffer shared with the parent would show at once.
    ASSERT_EQ(held->Write("AFTER!", 6, nullptr), S_OK);
    // Checked while the stream is open and again after its release, in case closing it is what
    // passes the bytes on.
    EXPECT_EQ(parent_reads(u"held"), "before");
  }
  EXPECT_EQ(parent_reads(u"held"), "before");
  EXPECT_EQ(ReadStream(child.get(), u"held"), "AFTER!");
  // The write after the commit belongs to the child's pending state, so the revert takes it back
  // to what was committed.
  ASSERT_EQ(child->Revert(), S_OK);
  EXPECT_EQ(ReadStream(child.get(), u"held"), "before");

  // Nothing is open in the child at this commit: later changes must still stay out.
  ASSERT_EQ(child->Commit(STGC_DEFAULT), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"a", "second"), S_OK);
  ASSERT_EQ(WriteStream(child.get(), u"b", "new"), S_OK);
  EXPECT_EQ(parent_reads(u"a"), "first");
  // The parent has no "b", so the read gives an error text. The check only demands that the text
  // is not the child's new content.
  EXPECT_NE(parent_reads(u"b"), "new");

  // Releasing without a commit drops "second" and "b", so the opening that follows has to find the
  // state of the last commit.
  child.Reset();
  ASSERT_EQ(root_->OpenStorage(u"c", nullptr, STGM_TRANSACTED | kExclusiveRead, nullptr, 0, &child), S_OK);
  EXPECT_EQ(ReadStream(child.get(), u"a"), "first");
  EXPECT_EQ(ElementNames(child.get()), (std::vector<std::u16string>{u"a", u"held"}));
  // A read-only opening reverts to what it reads.
  ASSERT_EQ(child->Revert(), S_OK);
  EXPECT_EQ(ReadStream(child.get(), u"a"), "first");
}

// The committed state a root reverts to, whatever happened on the medium since: later
// commits that reuse freed sectors, another opening's commit, a commit that broke half way.
TEST_F(Transactions, RevertReturnsThisOpeningsLastCommit) {
  // In a compound file, streams below 4096 bytes are kept in the mini stream and larger ones in
  // sectors of their own. With 9000 and 5 bytes both kinds of storage are covered.
  const std::string big(9000, 'B'), small = "small";
  ASSERT_EQ(WriteStream(root_.get(), u"big", big), S_OK);
  ASSERT_EQ(WriteStream(root_.get(), u"small", small), S_OK);
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);

  // Changes and a revert, then commits that never touch big or small again.
  ASSERT_EQ(WriteStream(root_.get(), u"big", std::string(5000, 'x')), S_OK);
  ASSERT_EQ(WriteStream(root_.get(), u"gone", "x"), S_OK);
  ASSERT_EQ(root_->Revert(), S_OK);
  EXPECT_EQ(ElementNames(root_.get()), (std::vector<std::u16string>{u"big", u"small"}));
  // The sizes cycle through 3000, 3700, 4400 and 5100 bytes, so "churn" moves back and forth over
  // the 4096-byte limit. Each commit can free sectors that later ones reuse, and none of them may
  // belong to "big" or "small".
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(WriteStream(root_.get(), u"churn", std::string(3000 + 700 * (round % 4), 'c')), S_OK);
    ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
  }
  EXPECT_EQ(ReadStream(root_.get(), u"big"), big);
  EXPECT_EQ(ReadStream(root_.get(), u"small"), small);

  // Another opening (lock bytes enforce no share mode) commits over the medium.
  {
    Ptr<IStorage> second;
    ASSERT_EQ(StgOpenStorageOnILockBytes(&medium_, nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READWRITE,
                                         nullptr, 0, &second),
              S_OK);
    ASSERT_EQ(WriteStream(second.get(), u"theirs", std::string(6000, 't')), S_OK);
    // The medium now holds "theirs" and lacks "big", so a root that simply read the medium again
    // on Revert would be found out below.
    ASSERT_EQ(second->DestroyElement(u"big"), S_OK);
    ASSERT_EQ(second->Commit(STGC_DEFAULT), S_OK);
  }
  ASSERT_EQ(WriteStream(root_.get(), u"mine", "m"), S_OK);
  ASSERT_EQ(root_->Revert(), S_OK);
  // The root returns to its own last commit: "big" is still there, and neither "theirs" nor the
  // uncommitted "mine" appears.
  EXPECT_EQ(ElementNames(root_.get()), (std::vector<std::u16string>{u"big", u"churn", u"small"}));
  EXPECT_EQ(ReadStream(root_.get(), u"big"), big);
  // A plain commit does not care about the other opening's commit. It puts this root's content on
  // the medium, which is what the reader in the loop below expects to find.
  ASSERT_EQ(WriteStream(root_.get(), u"small", small), S_OK);
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);

  // Commits the medium breaks off: before any sector, and after the sectors, at the header.
  for (int writes_before_fault : {0, 1}) {
    // The number is how many writes the medium accepts before it fails: 0 breaks off at the first
    // write, 1 lets one pass and fails at the next.
    SCOPED_TRACE(writes_before_fault);
    ASSERT_EQ(WriteStream(root_.get(), u"small", "changed"), S_OK);
    // Far more data than before, so the commit has to write new sectors and cannot get by with
    // changing a few bytes in place.
    ASSERT_EQ(WriteStream(root_.get(), u"large", std::string(20000, 'L')), S_OK);
    medium_.writes_before_fault = writes_before_fault;
    EXPECT_EQ(root_->Commit(STGC_DEFAULT), STG_E_WRITEFAULT);
    // A negative count turns the fault off again, so that the next round and the last commit can
    // write.
    medium_.writes_before_fault = -1;
    {
      Ptr<IStorage> reader;
      // A fresh opening sees just the medium. It must find the previous commit complete, even when
      // the new sectors were already written and the header was not.
      ASSERT_EQ(StgOpenStorageOnILockBytes(&medium_, nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &reader),
                S_OK);
      EXPECT_EQ(ReadStream(reader.get(), u"small"), small);
      EXPECT_EQ(ElementNames(reader.get()), (std::vector<std::u16string>{u"big", u"churn", u"small"}));
    }
    // The opening whose commit failed is not stuck: it can revert to its last good commit, and
    // after the loop it commits again.
    ASSERT_EQ(root_->Revert(), S_OK);
    EXPECT_EQ(ReadStream(root_.get(), u"small"), small);
    EXPECT_EQ(ReadStream(root_.get(), u"big"), big);
    EXPECT_EQ(ElementNames(root_.get()), (std::vector<std::u16string>{u"big", u"churn", u"small"}));
  }
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
}

// With STGC_ONLYIFCURRENT a root refuses to commit when another opening has committed in the
// meantime. Without the flag the last commit wins.
TEST_F(Transactions, OnlyIfCurrentLosesToAnotherOpeningsCommit) {
  ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
  Ptr<IStorage> second;
  // Opened after the root's commit, so both openings start from the same state, and the second
  // one's commit then makes the first out of date.
  ASSERT_EQ(StgOpenStorageOnILockBytes(&medium_, nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READWRITE,
                                       nullptr, 0, &second),
            S_OK);
  ASSERT_EQ(WriteStream(second.get(), u"theirs", "t"), S_OK);
  ASSERT_EQ(second->Commit(STGC_DEFAULT), S_OK);
  ASSERT_EQ(WriteStream(root_.get(), u"mine", "m"), S_OK);
  EXPECT_EQ(root_->Commit(STGC_ONLYIFCURRENT), STG_E_NOTCURRENT);
  // The refused commit keeps the pending changes, so the same root can commit again without the
  // flag. Nothing is merged: "theirs" is gone and "mine" is the only element left.
  EXPECT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
  Reopen();
  EXPECT_EQ(ElementNames(root_.get()), std::vector<std::u16string>{u"mine"});
}

// Replaced data has to be reused at some point. The test rewrites the same five streams over 40
// commits and tracks the largest size the medium ever reached.
TEST_F(Transactions, ManyCommitsKeepTheMediumFromGrowingWithoutBound) {
  std::string payload(3000, 'p');
  size_t largest = 0;
  for (int round = 0; round < 40; ++round) {
    // Changes one more byte each round, so no two rounds write the same payload and the last one
    // can be recognised.
    payload[round] = 'q';
    // The names cycle from "sa" to "se", each replaced eight times in the 40 rounds.
    ASSERT_EQ(WriteStream(root_.get(), vntest::JoinedText(u"s", std::u16string(1, u'a' + round % 5)), payload), S_OK);
    ASSERT_EQ(root_->Commit(STGC_DEFAULT), S_OK);
    largest = std::max(largest, medium_.bytes.size());
  }
  // Five streams of 3000 bytes: the image is about 16 KiB; two images side by side at most.
  EXPECT_LT(largest, 48u * 1024);
  Reopen();
  // The last round is 39, and 39 % 5 is 4, which gives the letter "e". So this stream holds the
  // final payload.
  EXPECT_EQ(ReadStream(root_.get(), u"se"), payload);
}

// No Commit is called anywhere in this test. The inner scope releases first the sub storage and
// then the root, and the file is opened again only after that.
TEST(DirectMode, ChangesReachTheFileWhenTheRootIsReleased) {
  ScratchFolder folder;
  std::u16string path = folder(u"direct.stg");
  {
    Ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kDirectRoot | STGM_CREATE, 0, &root), S_OK);
    Ptr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
    ASSERT_EQ(WriteStream(sub.get(), u"s", "direct"), S_OK);
    EXPECT_EQ(root->Revert(), S_OK);  // nothing to revert in direct mode
  }
  Ptr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
  Ptr<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kExclusiveRead, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(ReadStream(sub.get(), u"s"), "direct");
  STATSTG stat;
  // STATFLAG_DEFAULT allocates the name, which the caller has to free with CoTaskMemFree. With
  // STATFLAG_NONAME there is nothing to free.
  ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), path);  // a root reports its file's full path
  EXPECT_EQ(stat.grfMode, STGM_READ | STGM_SHARE_DENY_WRITE);
  CoTaskMemFree(stat.pwcsName);
}

TEST(Elements, NamesFollowTheRules) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
  // A name has at most 31 characters, as its 32 UTF-16 units include the terminator. Three of the
  // names are valid, and the counts at the end of the test depend on that.
  struct Case {
    std::u16string name;
    HRESULT expected;
  } cases[] = {
      {std::u16string(31, u'n'), S_OK},
      {std::u16string(32, u'n'), STG_E_INVALIDNAME},
      {u"", STG_E_INVALIDNAME},
      {u"a/b", STG_E_INVALIDNAME},
      {u"a\\b", STG_E_INVALIDNAME},
      {u"a:b", STG_E_INVALIDNAME},
      {u"a!b", STG_E_INVALIDNAME},
      {u"\x05SummaryInformation", S_OK},
      {u"\x00e9t\x00e9", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    {
      // Scoped so that a stream just created is closed again. Otherwise the opening below would
      // fail for being open already and not show the name check.
      Ptr<IStream> stream;
      EXPECT_EQ(root->CreateStream(c.name.c_str(), kExclusiveWrite, 0, 0, &stream), c.expected);
    }
    // Opening and destroying check the name by the same rules.
    Ptr<IStream> stream;
    Ptr<IStorage> storage;
    EXPECT_EQ(root->OpenStream(c.name.c_str(), nullptr, kExclusiveRead, 0, &stream), c.expected);
    // Each valid name belongs to a stream by now, so asking for a storage of that name finds
    // nothing. An invalid name is refused before any lookup.
    EXPECT_EQ(root->OpenStorage(c.name.c_str(), nullptr, kExclusiveRead, nullptr, 0, &storage),
              FAILED(c.expected) ? c.expected : STG_E_FILENOTFOUND);
    if (FAILED(c.expected)) {
      // Tried with invalid names only, so the three valid streams are still there for the checks
      // after the loop.
      EXPECT_EQ(root->DestroyElement(c.name.c_str()), c.expected);
    }
  }
  // Lookups ignore case; creating a name that differs only in case finds the first.
  {
    Ptr<IStream> stream;
    // Upper-case letters against the lower-case name created in the loop, including the accented
    // ones, so folding ASCII alone would not be enough.
    EXPECT_EQ(root->CreateStream(u"\x00c9T\x00c9", kExclusiveWrite, 0, 0, &stream), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->OpenStream(u"\x00c9T\x00c9", nullptr, kExclusiveRead, 0, &stream), S_OK);
  }
  // Still three: the refused creation did not add a second element.
  EXPECT_EQ(ElementNames(root.get()).size(), 3u);
  EXPECT_EQ(root->DestroyElement(u"\x00c9T\x00c9"), S_OK);
  EXPECT_EQ(ElementNames(root.get()).size(), 2u);
}

// Within one parent an element can be open once at a time, even for reading. Destroying it is
// still possible, and takes the opening with it.
TEST(Elements, OpenElementsAreExclusive) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
  Ptr<IStream> first, second;
  ASSERT_EQ(root->CreateStream(u"s", kExclusiveWrite, 0, 0, &first), S_OK);
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kExclusiveRead, 0, &second), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"s", u"t"), STG_E_ACCESSDENIED);
  // The stream is open, yet the answer is about the flags and not about access: the mode is
  // checked first. Elements have to be opened with exclusive sharing.
  EXPECT_EQ(root->OpenStream(u"s", nullptr, STGM_SHARE_DENY_NONE | STGM_READ, 0, &second), STG_E_INVALIDFLAG);
  // Streams cannot be opened transacted, while storages can.
  EXPECT_EQ(root->OpenStream(u"s", nullptr, STGM_TRANSACTED | kExclusiveRead, 0, &second), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->OpenStream(u"missing", nullptr, kExclusiveRead, 0, &second), STG_E_FILENOTFOUND);
  // Destroying an open element kills the opening.
  ASSERT_EQ(root->DestroyElement(u"s"), S_OK);
  EXPECT_EQ(first->Write("x", 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(root->DestroyElement(u"s"), STG_E_FILENOTFOUND);
}

TEST(Elements, ReadOnlyOpeningsRefuseChanges) {
  VectorLockBytes medium;
  {
    // Scoped so that the writable root is released, and its content is on the medium, before the
    // read-only opening.
    Ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"s", "abc"), S_OK);
  }
  Ptr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  Ptr<IStream> stream;
  EXPECT_EQ(root->CreateStream(u"t", kExclusiveWrite, 0, 0, &stream), STG_E_ACCESSDENIED);
  // The root's mode limits what can be opened below it: asking for write access fails at the
  // opening and not later at the first write.
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kExclusiveWrite, 0, &stream), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(kMessageClass), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->OpenStream(u"s", nullptr, kExclusiveRead, 0, &stream), S_OK);
  // An opening that was granted for reading refuses the write itself.
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
}

TEST(Streams, SeekReadWriteSetSizeAndClone) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
  Ptr<IStream> stream;
  ASSERT_EQ(root->CreateStream(u"s", kExclusiveWrite, 0, 0, &stream), S_OK);
  LARGE_INTEGER to;
  // Seeking beyond the end is allowed and does not yet change the size. The write that follows
  // does: 5000 + 3 gives 5003 bytes.
  to.QuadPart = 5000;
  ULARGE_INTEGER at;
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, &at), S_OK);
  ASSERT_EQ(stream->Write("end", 3, nullptr), S_OK);  // the gap reads as zeros
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 5003u);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"s");
  CoTaskMemFree(stat.pwcsName);
  // Counted from the end: 5003 - 3 gives position 5000, where "end" starts.
  to.QuadPart = -3;
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 5000u);
  Ptr<IStream> clone;
  // The clone starts at the position the original has now, 5000, and moves on its own from there.
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  char buffer[8] = {};
  ULONG read = 0;
  // Eight bytes are asked for and three are left. A short read is still S_OK, so the count is what
  // tells how much arrived; at the very end it is 0.
  ASSERT_EQ(clone->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "end");
  ASSERT_EQ(clone->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 0u);
  // Position 10 lies in the gap that was never written. The buffer still begins with "end" from
  // the clone's read, so the zeros must come from the stream.
  to.QuadPart = 10;
  ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  // A position before the start is refused. The next call fails for its origin, as 7 is not one of
  // the STREAM_SEEK values.
  to.QuadPart = -1;
  EXPECT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(to, 7, nullptr), STG_E_INVALIDFUNCTION);
  ULARGE_INTEGER size;
  size.QuadPart = 2;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  // Stream and clone share the same bytes, so a size set through one is reported by the other.
  ASSERT_EQ(clone->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 2u);
  EXPECT_EQ(stat.pwcsName, nullptr);
  // Region locking is not supported on these streams, and callers have to expect this error.
  EXPECT_EQ(stream->LockRegion(size, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
}

// A stream keeps its memory when it shrinks, and a write past the end grows it without
// zeroing what it writes: the bytes cut off must not come back in the gap before the write,
// nor in what SetSize adds, in memory or in the image a commit writes. Also for a stream
// whose bytes were still in the committed image when it was cut.
TEST(Streams, BytesCutOffNeverComeBackWhenTheStreamGrowsAgain) {
  // The write position lies inside the part that once held "x" (10 to 6000). So both the gap and
  // the last byte are places where old bytes could show up again.
  constexpr size_t kFilled = 6000, kCut = 10, kWriteAt = 5000;
  struct Case {
    const char* what;
    // Chooses how the stream grows again: through SetSize or through a write past the end. Either
    // way it ends at 5001 bytes.
    bool bySetSize;
    // With a commit first, the filled content is in the image on the medium when the stream is
    // cut, and not only in memory.
    bool committedFirst;
  } cases[] = {{"a write past the end", false, false},
               {"SetSize", true, false},
               {"a write past the end of a committed stream", false, true},
               {"SetSize of a committed stream", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VectorLockBytes medium;
    Ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kTransactedRoot | STGM_CREATE, 0, &root), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"s", std::string(kFilled, 'x')), S_OK);
    if (c.committedFirst) {
      ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    {
      Ptr<IStream> stream;
      ASSERT_EQ(root->OpenStream(u"s", nullptr, kExclusiveWrite, 0, &stream), S_OK);
      ULARGE_INTEGER size;
      size.QuadPart = kCut;
      // Cuts from 6000 to 10 bytes; the 5990 bytes behind that must never be readable again.
      ASSERT_EQ(stream->SetSize(size), S_OK);
      if (c.bySetSize) {
        size.QuadPart = kWriteAt + 1;
        ASSERT_EQ(stream->SetSize(size), S_OK);
      } else {
        LARGE_INTEGER to;
        to.QuadPart = kWriteAt;
        ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
      }
    }
    // 10 times "x", then 4990 zeros, then one last byte: a zero when SetSize added it, "!" when it
    // was written. That makes 5001 bytes.
    const std::string expected =
        std::string(kCut, 'x') + std::string(kWriteAt - kCut, '\0') + (c.bySetSize ? '\0' : '!');
    // Read from the open root first, and after the commit and reopening from the image, since old
    // bytes could come back in either place.
    EXPECT_EQ(ReadStream(root.get(), u"s"), expected);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root.Reset();
    ASSERT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, kTransactedRoot, nullptr, 0, &root), S_OK);
    EXPECT_EQ(ReadStream(root.get(), u"s"), expected);
  }
}

// The copy replaces streams of the same name, goes down into storages that exist on both sides and
// merges them, and leaves alone what only the target has.
TEST(CopyTo, MergesIntoTheTargetAndHonoursExclusions) {
  VectorLockBytes source_medium, target_medium;
  Ptr<IStorage> source, target;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&source_medium, kDirectRoot | STGM_CREATE, 0, &source), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&target_medium, kDirectRoot | STGM_CREATE, 0, &target), S_OK);
  ASSERT_EQ(source->SetClass(kMessageClass), S_OK);
  ASSERT_EQ(WriteStream(source.get(), u"replaced", "from source"), S_OK);
  ASSERT_EQ(WriteStream(source.get(), u"skipped", "no"), S_OK);
  {
    Ptr<IStorage> sub;
    ASSERT_EQ(source->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
    ASSERT_EQ(WriteStream(sub.get(), u"inner", "source inner"), S_OK);
    ASSERT_EQ(target->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
    ASSERT_EQ(WriteStream(sub.get(), u"kept", "target only"), S_OK);
  }
  // Longer than the source's text, so a copy that wrote over it without cutting the stream would
  // leave a tail.
  ASSERT_EQ(WriteStream(target.get(), u"replaced", "a much longer text from the target"), S_OK);
  ASSERT_EQ(WriteStream(target.get(), u"untouched", "stays"), S_OK);

  // The list of names to leave out ends with a null pointer.
  const WCHAR* exclude[] = {u"skipped", nullptr};
  ASSERT_EQ(source->CopyTo(0, nullptr, const_cast<SNB>(exclude), target.get()), S_OK);
  EXPECT_EQ(ReadStream(target.get(), u"replaced"), "from source");
  EXPECT_EQ(ReadStream(target.get(), u"untouched"), "stays");
  // 0x80030002 is STG_E_FILENOTFOUND: the excluded stream was not created in the target at all.
  EXPECT_EQ(ReadStream(target.get(), u"skipped"), "<error 0x80030002>");
  Ptr<IStorage> sub;
  ASSERT_EQ(target->OpenStorage(u"sub", nullptr, kExclusiveRead, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(ReadStream(sub.get(), u"inner"), "source inner");
  EXPECT_EQ(ReadStream(sub.get(), u"kept"), "target only");
  CLSID clsid;
  // The class identifier travels with the content, although the target had none set.
  ASSERT_EQ(ReadClassStg(target.get(), &clsid), S_OK);
  EXPECT_EQ(clsid, kMessageClass);
  sub.Reset();

  // Excluding IID_IStorage copies only streams, and then the name list is ignored.
  VectorLockBytes third_medium;
  Ptr<IStorage> third;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&third_medium, kDirectRoot | STGM_CREATE, 0, &third), S_OK);
  ASSERT_EQ(source->CopyTo(1, &IID_IStorage, const_cast<SNB>(exclude), third.get()), S_OK);
  // "skipped" is copied this time although the list names it, and "sub" is missing because
  // storages are excluded.
  EXPECT_EQ(ElementNames(third.get()), (std::vector<std::u16string>{u"skipped", u"replaced"}));
}

// Copying a storage into something below it, or into itself, would have the copy read what it is
// writing. Both are refused.
TEST(CopyTo, RefusesADescendantOfTheSource) {
  VectorLockBytes medium;
  Ptr<IStorage> root, sub, inner;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
  ASSERT_EQ(root->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
  ASSERT_EQ(sub->CreateStorage(u"inner", kExclusiveWrite, 0, 0, &inner), S_OK);
  EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, inner.get()), STG_E_ACCESSDENIED);
  EXPECT_EQ(sub->CopyTo(0, nullptr, nullptr, sub.get()), STG_E_ACCESSDENIED);
}

TEST(MoveElementTo, MovesAndCopiesBetweenStorages) {
  VectorLockBytes medium;
  Ptr<IStorage> root, sub;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
  ASSERT_EQ(root->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"s", "moving"), S_OK);
  ASSERT_EQ(root->MoveElementTo(u"s", sub.get(), u"copied", STGMOVE_COPY), S_OK);
  // The copy before left the source in place, so the same stream can still be moved. Only the move
  // removes it from the root.
  ASSERT_EQ(root->MoveElementTo(u"s", sub.get(), u"moved", STGMOVE_MOVE), S_OK);
  EXPECT_EQ(ReadStream(sub.get(), u"copied"), "moving");
  EXPECT_EQ(ReadStream(sub.get(), u"moved"), "moving");
  EXPECT_EQ(ElementNames(root.get()), std::vector<std::u16string>{u"sub"});
  // A storage cannot be moved into itself.
  EXPECT_EQ(root->MoveElementTo(u"sub", sub.get(), u"self", STGMOVE_MOVE), STG_E_ACCESSDENIED);
  // By now "s" has been moved away, but the answer is about the flag, so the flag is checked
  // before the element is looked up.
  EXPECT_EQ(root->MoveElementTo(u"s", sub.get(), u"x", STGMOVE_SHALLOWCOPY), STG_E_INVALIDFLAG);
}

TEST(StorageMetadata, ClassStateBitsTimesAndStat) {
  VectorLockBytes medium;
  const FILETIME created{0x11111111, 0x01D00000}, modified{0x22222222, 0x01D00001};
  {
    Ptr<IStorage> root, sub;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kTransactedRoot | STGM_CREATE, 0, &root), S_OK);
    ASSERT_EQ(WriteClassStg(root.get(), kMessageClass), S_OK);
    ASSERT_EQ(root->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
    STATSTG fresh;
    ASSERT_EQ(sub->Stat(&fresh, STATFLAG_NONAME), S_OK);
    EXPECT_NE(fresh.ctime.dwHighDateTime, 0u);  // a new storage is stamped with the time
    // The second argument is a mask: only the bits in 0xFF00 are set, so 0xF0F0 leaves 0xF000,
    // which is what Stat reports after reopening.
    ASSERT_EQ(sub->SetStateBits(0xF0F0, 0xFF00), S_OK);
    ASSERT_EQ(root->SetElementTimes(u"sub", &created, nullptr, &modified), S_OK);
    Ptr<IStream> stream;
    // The sub storage is not transacted, so what is written into it belongs to the root's pending
    // state right away, and the root's commit is the only one needed.
    ASSERT_EQ(sub->CreateStream(u"clsid", kExclusiveWrite, 0, 0, &stream), S_OK);
    ASSERT_EQ(WriteClassStm(stream.get(), kMessageClass), S_OK);
    sub.Reset();
    stream.Reset();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  Ptr<IStorage> root, sub;
  ASSERT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
  CLSID clsid{};
  ASSERT_EQ(ReadClassStg(root.get(), &clsid), S_OK);
  EXPECT_EQ(clsid, kMessageClass);
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kExclusiveRead, nullptr, 0, &sub), S_OK);
  STATSTG stat;
  ASSERT_EQ(sub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"sub");
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(stat.type, STGTY_STORAGE);
  EXPECT_EQ(stat.grfStateBits, 0xF000u);
  EXPECT_EQ(stat.grfMode, kExclusiveRead);
  EXPECT_EQ(stat.ctime.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(stat.mtime.dwHighDateTime, modified.dwHighDateTime);
  Ptr<IStream> stream;
  ASSERT_EQ(sub->OpenStream(u"clsid", nullptr, kExclusiveRead, 0, &stream), S_OK);
  // Cleared because it still holds the same class from the root, and a read that left it alone
  // would otherwise pass.
  clsid = GUID_NULL;
  ASSERT_EQ(ReadClassStm(stream.get(), &clsid), S_OK);
  EXPECT_EQ(clsid, kMessageClass);
  // The stream holds a single class identifier of 16 bytes. The first read consumed it, so the
  // second finds too little data.
  EXPECT_EQ(ReadClassStm(stream.get(), &clsid), STG_E_READFAULT);
}

TEST(Enumeration, FollowsTheSiblingOrderAndHandsOutNames) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kDirectRoot | STGM_CREATE, 0, &root), S_OK);
  // Created out of order on purpose. The sibling order of a compound file puts shorter names first
  // and compares equal lengths without regard to case, so "CC" comes after "b" and before "aaa".
  for (const char16_t* name : {u"bbb", u"a", u"CC", u"aaa", u"b"}) ASSERT_EQ(WriteStream(root.get(), name, "x"), S_OK);
  EXPECT_EQ(ElementNames(root.get()), (std::vector<std::u16string>{u"a", u"b", u"CC", u"aaa", u"bbb"}));
  Ptr<IEnumSTATSTG> elements, clone;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG stats[3];
  ULONG fetched = 0;
  ASSERT_EQ(elements->Skip(2), S_OK);
  // Taken after the skip, so the clone stands at "CC" too. It stays there while the original reads
  // on.
  ASSERT_EQ(elements->Clone(&clone), S_OK);
  ASSERT_EQ(elements->Next(3, stats, &fetched), S_OK);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(std::u16string(stats[0].pwcsName), u"CC");
  // Next hands out one allocated name per element, and the caller has to free each of them.
  for (STATSTG& s : stats) CoTaskMemFree(s.pwcsName);
  // Two skipped and three read are all five, so nothing is left. S_FALSE with a count of 0 means
  // that no name was allocated either.
  EXPECT_EQ(elements->Next(1, stats, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(clone->Next(1, stats, &fetched), S_OK);
  EXPECT_EQ(std::u16string(stats[0].pwcsName), u"CC");
  CoTaskMemFree(stats[0].pwcsName);
}

TEST(FileRoots, DocumentedErrorsOfCreateAndOpen) {
  ScratchFolder folder;
  std::u16string path = folder(u"file.stg");
  Ptr<IStorage> root;
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageFile(path.c_str()), STG_E_FILENOTFOUND);
  // Without STGM_CREATE an existing file is not replaced: the first call creates it, and the same
  // call further down fails because it is there.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kTransactedRoot, 0, &root), S_OK);
  root.Reset();
  EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kTransactedRoot, 0, &root), STG_E_FILEALREADYEXISTS);
  // A new file has to be opened with write access, so a mode that only reads is refused even with
  // STGM_CREATE.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_READ | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, &root),
            STG_E_INVALIDFLAG);
  // The access modes are values and not separate bits: 2 | 1 gives 3, which is none of them.
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_WRITE, nullptr, 0, &root), STG_E_INVALIDFLAG);
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, 0x00800000 | STGM_READ, nullptr, 0, &root), STG_E_INVALIDFLAG);

  std::u16string text = folder(u"text.txt");
  {
    HANDLE file = CreateFileW(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // Longer than the 512 bytes of a compound file header, so the file is rejected for its content
    // and not for being too short.
    std::string content(600, 't');
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
  }
  EXPECT_EQ(StgIsStorageFile(text.c_str()), S_FALSE);
  // An existing file that is not a compound file gives this error on opening, while
  // StgIsStorageFile answers the same question with S_FALSE.
  EXPECT_EQ(StgOpenStorage(text.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            STG_E_FILEALREADYEXISTS);

  // 1024 is a power of two but not a sector size of the format, which knows 512 and 4096. The next
  // test shows 4096 being accepted.
  STGOPTIONS bad{STGOPTIONS_VERSION, 0, 1024, nullptr};
  EXPECT_EQ(StgCreateStorageEx(folder(u"odd.stg").c_str(), kTransactedRoot | STGM_CREATE, STGFMT_DOCFILE, 0, &bad,
                               nullptr, IID_IStorage, reinterpret_cast<void**>(&root)),
            STG_E_INVALIDPARAMETER);
}

TEST(FileRoots, VersionFourAndDeleteOnRelease) {
  ScratchFolder folder;
  std::u16string path = folder(u"v4.stg");
  // Sectors of 4096 bytes make it a version 4 file.
  STGOPTIONS options{STGOPTIONS_VERSION, 0, 4096, nullptr};
  {
    Ptr<IStorage> root;
    ASSERT_EQ(StgCreateStorageEx(path.c_str(), kTransactedRoot | STGM_CREATE, STGFMT_DOCFILE, 0, &options, nullptr,
                                 IID_IStorage, reinterpret_cast<void**>(&root)),
              S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"s", std::string(5000, 'v')), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  // In a version 4 file the header takes up a whole sector as well, so the file size is a multiple
  // of 4096.
  EXPECT_EQ(std::filesystem::file_size(folder.hostPath("v4.stg")) % 4096, 0u);
  {
    Ptr<IStorage> root;
    // The flag takes effect when the root is released: the content can still be read inside the
    // scope, and the file is gone after it.
    ASSERT_EQ(StgOpenStorageEx(path.c_str(), kTransactedRoot | STGM_DELETEONRELEASE, STGFMT_DOCFILE, 0, &options,
                               nullptr, IID_IStorage, reinterpret_cast<void**>(&root)),
              S_OK);
    EXPECT_EQ(ReadStream(root.get(), u"s"), std::string(5000, 'v'));
  }
  EXPECT_FALSE(std::filesystem::exists(folder.hostPath("v4.stg")));

  // A nameless docfile is a temporary file that goes away with its last reference.
  Ptr<IStorage> scratch;
  ASSERT_EQ(StgCreateDocfile(nullptr, kTransactedRoot | STGM_CREATE, 0, &scratch), S_OK);
  STATSTG stat;
  ASSERT_EQ(scratch->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  // Copied before the memory is freed, because the name is needed after the storage is gone to
  // check that its file went too.
  std::u16string temp_name = stat.pwcsName;
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(StgIsStorageFile(temp_name.c_str()), S_OK);
  scratch.Reset();
  EXPECT_EQ(StgIsStorageFile(temp_name.c_str()), STG_E_FILENOTFOUND);
}

// Each opening states what it wants to do and what it denies to others, and both have to agree
// with the openings that exist. The writer here denies writing but not reading.
TEST(ShareModes, ConflictsWithinTheProcess) {
  ScratchFolder folder;
  std::u16string path = folder(u"shared.stg");
  Ptr<IStorage> writer;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kTransactedRoot | STGM_CREATE, 0, &writer), S_OK);
  Ptr<IStorage> second;
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kTransactedRoot, nullptr, 0, &second), STG_E_SHAREVIOLATION);
  // This one only reads, which the writer would allow. It conflicts because it denies others any
  // access while the writer is already there.
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &second),
            STG_E_SHAREVIOLATION);
  // A reader that lets the writer go on sees the file as it was when it opened.
  ASSERT_EQ(WriteStream(writer.get(), u"first", "1"), S_OK);
  ASSERT_EQ(writer->Commit(STGC_DEFAULT), S_OK);
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, nullptr, 0,
                           &second),
            S_OK);
  // Replaces the one byte the reader knows with 9000 and then adds a stream, so both content and
  // directory change under the open reader.
  ASSERT_EQ(WriteStream(writer.get(), u"first", std::string(9000, '2')), S_OK);
  ASSERT_EQ(WriteStream(writer.get(), u"second", "2"), S_OK);
  ASSERT_EQ(writer->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(ReadStream(second.get(), u"first"), "1");
  EXPECT_EQ(ElementNames(second.get()), std::vector<std::u16string>{u"first"});
}

// The child process holds the file open while this one tries to open it. Two pipes keep the steps
// in order: one tells that the child has its opening, the other tells the child that it may end.
TEST(ShareModes, ConflictsBetweenProcesses) {
  ScratchFolder folder;
  std::u16string path = folder(u"cross.stg");
  {
    // Created and released before the fork, so the file exists and the child inherits no opening
    // of it.
    Ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kTransactedRoot | STGM_CREATE, 0, &root), S_OK);
  }
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A plain pointer that is never released: the opening has to last until the process ends.
    IStorage* root = nullptr;
    HRESULT hr = StgOpenStorage(path.c_str(), nullptr, kTransactedRoot, nullptr, 0, &root);
    char signal = SUCCEEDED(hr) ? 'y' : 'n';
    (void)!write(ready[1], &signal, 1);
    (void)!read(release[0], &signal, 1);
    // Leaves without running the destructors and exit handlers that the child inherited from the
    // test process.
    _exit(0);
  }
  char signal = 0;
  // Blocks until the child has reported, so the openings below cannot run before the child holds
  // the file.
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  ASSERT_EQ(signal, 'y');
  Ptr<IStorage> root;
  HRESULT hr = StgOpenStorage(path.c_str(), nullptr, kTransactedRoot, nullptr, 0, &root);
  // Both errors are accepted, as another process's hold on the file can show up as a sharing
  // conflict or as a locked range.
  EXPECT_TRUE(hr == STG_E_SHAREVIOLATION || hr == STG_E_LOCKVIOLATION) << std::hex << hr;
  // Reading alongside the other process's deny-write opening is allowed.
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, nullptr, 0,
                           &root),
            S_OK);
  (void)!write(release[1], "x", 1);
  int status = 0;
  // The child's hold ends with its process, so the last opening must not be tried before that. The
  // reader opened here is released for the same reason.
  waitpid(child, &status, 0);
  root.Reset();
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kTransactedRoot, nullptr, 0, &root), S_OK);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace

namespace {

TEST(GlobalMemory, ACompoundFileTravelsAsAMemoryBlock) {
  // Made on new global memory, as messages and storages on memory are.
  ILockBytes* made_bytes = nullptr;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &made_bytes), S_OK);
  Ptr<IStorage> made;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(made_bytes, kTransactedRoot | STGM_CREATE, 0, &made), S_OK);
  ASSERT_EQ(WriteStream(made.get(), u"body", std::string(10000, 'b')), S_OK);
  ASSERT_EQ(made->Commit(STGC_DEFAULT), S_OK);
  made.Reset();
  // The lock bytes report the size of the image, which tells how many bytes to take from the
  // block.
  STATSTG stat{};
  ASSERT_EQ(made_bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
  // This is the block the lock bytes work on, not a copy. It still belongs to them, so it is
  // copied and unlocked before their release frees it.
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(made_bytes, &block), S_OK);
  // The image is copied into a block of its own, which the next lock bytes own.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(stat.cbSize.QuadPart));
  ASSERT_NE(copy, nullptr);
  std::memcpy(GlobalLock(copy), GlobalLock(block), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(copy);
  GlobalUnlock(block);
  made_bytes->Release();

  ILockBytes* opened_bytes = nullptr;
  // TRUE hands the block over, so the test must not free it itself.
  ASSERT_EQ(CreateILockBytesOnHGlobal(copy, TRUE, &opened_bytes), S_OK);
  Ptr<IStorage> opened;
  ASSERT_EQ(StgOpenStorageOnILockBytes(opened_bytes, nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ,
                                       nullptr, 0, &opened),
            S_OK);
  opened_bytes->Release();  // the storage keeps what it needs
  EXPECT_EQ(ReadStream(opened.get(), u"body"), std::string(10000, 'b'));
  // The test's own reference is already gone, so the pointer is good only because the storage
  // still holds one. This has to stay before the release of the opened storage.
  EXPECT_EQ(StgIsStorageILockBytes(opened_bytes), S_OK);
}

}  // namespace

namespace {

// Another implementation of the interfaces, as a copy target may be: it forwards to ours
// and hands out its own wrappers, so CopyTo can only use the public methods.
// Reference counting and QueryInterface of an object that forwards to one of ours.
template <typename Interface, const IID& kIid>
class Forwarding : public Interface {
 public:
  // Takes over the caller's reference without adding one; the destructor gives it back. A caller
  // that wants to keep its own pointer has to call AddRef first.
  explicit Forwarding(Interface* inner) : inner_(inner) {}
  virtual ~Forwarding() { inner_->Release(); }
  // Answers with the wrapper itself and never with the inner object, so a caller cannot get past
  // the wrapper this way.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == kIid ? this : nullptr;
    if (*object) AddRef();
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // Kept in a local because the counter is gone once the object has deleted itself.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Interface* inner_;

 private:
  // Starts at 1 for whoever created the object, so a new wrapper can be handed out without another
  // AddRef.
  std::atomic<ULONG> references_{1};
};

// Forwards every call and counts the writes, which proves that the copy really went through the
// public interface.
class ForeignStream final : public Forwarding<IStream, IID_IStream> {
 public:
  using Forwarding::Forwarding;
  HRESULT Read(void* b, ULONG n, ULONG* r) override { return inner_->Read(b, n, r); }
  HRESULT Write(const void* b, ULONG n, ULONG* w) override {
    ++writes;
    return inner_->Write(b, n, w);
  }
  HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return inner_->Seek(m, o, p); }
  HRESULT SetSize(ULARGE_INTEGER s) override { return inner_->SetSize(s); }
  HRESULT CopyTo(IStream* t, ULARGE_INTEGER n, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return inner_->CopyTo(t, n, r, w);
  }
  HRESULT Commit(DWORD f) override { return inner_->Commit(f); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override { return inner_->LockRegion(o, n, t); }
  HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override {
    return inner_->UnlockRegion(o, n, t);
  }
  HRESULT Stat(STATSTG* s, DWORD f) override { return inner_->Stat(s, f); }
  // The clone is handed out unwrapped, so writes through it are not counted.
  HRESULT Clone(IStream** c) override { return inner_->Clone(c); }
  // Shared by all the wrappers, since the copy opens its target streams itself and the test never
  // sees them. It has to be set to 0 before a measurement.
  static inline int writes = 0;
};

// Streams and storages created or opened through it come back wrapped, so a copy stays on foreign
// objects at each level of nesting.
class ForeignStorage final : public Forwarding<IStorage, IID_IStorage> {
 public:
  using Forwarding::Forwarding;
  HRESULT CreateStream(const OLECHAR* n, DWORD m, DWORD r1, DWORD r2, IStream** s) override {
    return Wrap(inner_->CreateStream(n, m, r1, r2, s), s);
  }
  HRESULT OpenStream(const OLECHAR* n, void* r1, DWORD m, DWORD r2, IStream** s) override {
    return Wrap(inner_->OpenStream(n, r1, m, r2, s), s);
  }
  HRESULT CreateStorage(const OLECHAR* n, DWORD m, DWORD r1, DWORD r2, IStorage** s) override {
    return Wrap(inner_->CreateStorage(n, m, r1, r2, s), s);
  }
  HRESULT OpenStorage(const OLECHAR* n, IStorage* p, DWORD m, SNB x, DWORD r, IStorage** s) override {
    return Wrap(inner_->OpenStorage(n, p, m, x, r, s), s);
  }
  HRESULT CopyTo(DWORD c, const IID* i, SNB x, IStorage* t) override { return inner_->CopyTo(c, i, x, t); }
  HRESULT MoveElementTo(const OLECHAR* n, IStorage* t, const OLECHAR* nn, DWORD f) override {
    return inner_->MoveElementTo(n, t, nn, f);
  }
  HRESULT Commit(DWORD f) override { return inner_->Commit(f); }
  HRESULT Revert() override { return inner_->Revert(); }
  HRESULT EnumElements(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** e) override {
    return inner_->EnumElements(r1, r2, r3, e);
  }
  HRESULT DestroyElement(const OLECHAR* n) override { return inner_->DestroyElement(n); }
  HRESULT RenameElement(const OLECHAR* o, const OLECHAR* n) override { return inner_->RenameElement(o, n); }
  HRESULT SetElementTimes(const OLECHAR* n, const FILETIME* c, const FILETIME* a, const FILETIME* m) override {
    return inner_->SetElementTimes(n, c, a, m);
  }
  HRESULT SetClass(REFCLSID c) override { return inner_->SetClass(c); }
  HRESULT SetStateBits(DWORD b, DWORD m) override { return inner_->SetStateBits(b, m); }
  HRESULT Stat(STATSTG* s, DWORD f) override { return inner_->Stat(s, f); }

 private:
  // On success the new wrapper takes over the reference that the inner call returned and replaces
  // it in the out parameter. On failure the parameter stays as the inner call left it.
  static HRESULT Wrap(HRESULT hr, IStream** s) {
    if (SUCCEEDED(hr)) *s = new ForeignStream(*s);
    return hr;
  }
  static HRESULT Wrap(HRESULT hr, IStorage** s) {
    if (SUCCEEDED(hr)) *s = new ForeignStorage(*s);
    return hr;
  }
};

TEST(CopyTo, DrivesAnotherImplementationThroughItsPublicMethods) {
  VectorLockBytes source_medium, target_medium;
  Ptr<IStorage> source, inner;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&source_medium, kDirectRoot | STGM_CREATE, 0, &source), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&target_medium, kDirectRoot | STGM_CREATE, 0, &inner), S_OK);
  std::string big(200000, 'x');
  // The values run through all 256 bytes and start again, since 13 is odd; at index 20, for
  // example, 260 becomes 4. Zeros and bytes above 127 therefore have to survive the copy.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  ASSERT_EQ(WriteStream(source.get(), u"big", big), S_OK);
  {
    Ptr<IStorage> sub;
    ASSERT_EQ(source->CreateStorage(u"sub", kExclusiveWrite, 0, 0, &sub), S_OK);
    ASSERT_EQ(WriteStream(sub.get(), u"s", "nested"), S_OK);
  }
  // One reference for the wrapper, which takes it over and drops it when it is destroyed. The one
  // in the smart pointer stays, so the result can be read directly afterwards.
  inner->AddRef();
  auto* foreign = new ForeignStorage(inner.get());
  ForeignStream::writes = 0;
  ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, foreign), S_OK);
  // The target cannot take over the element, so a move has to copy it through the interface and
  // then remove it from the source.
  ASSERT_EQ(source->MoveElementTo(u"big", foreign, u"moved", STGMOVE_MOVE), S_OK);
  foreign->Release();
  // Three streams with content arrive in the target ("big", "s" in the sub storage, and "moved"),
  // and each needs at least one write.
  EXPECT_GT(ForeignStream::writes, 2);
  EXPECT_EQ(ReadStream(inner.get(), u"big"), big);
  EXPECT_EQ(ReadStream(inner.get(), u"moved"), big);
  EXPECT_EQ(ElementNames(source.get()), std::vector<std::u16string>{u"sub"});
  Ptr<IStorage> sub;
  ASSERT_EQ(inner->OpenStorage(u"sub", nullptr, kExclusiveRead, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(ReadStream(sub.get(), u"s"), "nested");
}

}  // namespace

namespace {

// Several threads write to streams of their own below one shared root while one of them commits.
// No write may be lost, and the last commit must contain them all.
TEST(Threads, StreamsOfOneOpeningServeSeveralThreads) {
  VectorLockBytes medium;
  Ptr<IStorage> root;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(&medium, kTransactedRoot | STGM_CREATE, 0, &root), S_OK);
  constexpr int kThreads = 4, kWrites = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number is captured by value, because the loop goes on changing its variable while the
    // thread runs.
    threads.emplace_back([&, t] {
      std::u16string name = vntest::JoinedText(u"t", std::u16string(1, static_cast<char16_t>(u'0' + t)));
      Ptr<IStream> stream;
      // A thread that fails here leaves no stream behind, so the size check at the end reports it.
      if (FAILED(root->CreateStream(name.c_str(), kExclusiveWrite, 0, 0, &stream))) return;
      for (int i = 0; i < kWrites; ++i) stream->Write("0123456789", 10, nullptr);
      if (t == 0) root->Commit(STGC_DEFAULT);  // commits race the other writers
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Runs after all the threads have ended. The commit inside the loop may have caught the other
  // streams half written, so this one makes the result complete.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root.Reset();
  ASSERT_EQ(StgOpenStorageOnILockBytes(&medium, nullptr, kTransactedRoot, nullptr, 0, &root), S_OK);
  for (int t = 0; t < kThreads; ++t) {
    std::u16string name = vntest::JoinedText(u"t", std::u16string(1, static_cast<char16_t>(u'0' + t)));
    std::string text = ReadStream(root.get(), name);
    // 200 writes of 10 bytes give 2000 for each stream; a lost or overwritten block would make it
    // shorter.
    EXPECT_EQ(text.size(), 10u * kWrites) << t;
  }
}

}  // namespace
