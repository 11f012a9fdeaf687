/*
 * Tests for TqvCustomList, an index-checked list of TObject pointers that can own and free its
 * items and reports changes through an OnChange callback. The fixture builds the list with
 * New<ItemList>(), which runs the descendant's Create(). It fills the list with three items that
 * record their own destruction in a shared log, and installs a callback that records the count
 * after each change. The order of the log therefore shows when items are freed relative to events.
 */
#include "support/qvCustomList.h"

#include "platform/base/qvException.h"

#include "qvGtestPrint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::TObject;
using qv::TqvCustomList;

// Items that write their name into a shared log when freed.
struct Item : TObject {
    Item(std::string n, std::vector<std::string> *log) : name(std::move(n)), log(log) {}
    ~Item() override { log->push_back("free " + name); }
    std::string name;
    std::vector<std::string> *log;
};

// A descendant as the typed lists are: typed access on top, own initialisation in Create().
class ItemList : public TqvCustomList {
public:
    using TqvCustomList::Add;
    using TqvCustomList::IndexOf;
    // Items returns a TObject pointer; the cast holds because these tests put only Item objects or
    // null into the list.
    Item *At(int i) const { return static_cast<Item *>(Items(i)); }
    bool initialised = false;

protected:
    // Calls the base Create() first, so the base initialisation is done before the descendant sets
    // its own flag.
    void Create() override
    {
        TqvCustomList::Create();
        initialised = true;
    }
};

class OwningList : public ::testing::Test {
protected:
    std::vector<std::string> log;
    // list is declared after log, so it is destroyed first, while the items it frees can still
    // write into log.
    std::unique_ptr<ItemList> list = TqvCustomList::New<ItemList>();

    void SetUp() override
    {
        for (const char *n : {"a", "b", "c"})
            list->Add(new Item(n, &log));
        list->SetOnChange([this](TqvCustomList *sender) {
            EXPECT_EQ(sender, list.get());
            log.push_back("change " + std::to_string(sender->Count()));
        });
    }

    // Builds the current order of names, writing "-" for a null slot.
    std::string names() const
    {
        std::string s;
        for (int i = 0; i < list->Count(); ++i)
            s += list->At(i) ? list->At(i)->name : std::string("-");
        return s;
    }

    // Runs op and requires an EListError with the exact message. It then checks that the log and
    // the order are unchanged, meaning the failing call freed nothing and fired no event.
    void expectIndexError(const std::function<void()> &op, const char *message)
    {
        const auto before = log;
        const std::string order = names();
        try {
            op();
            ADD_FAILURE() << "no EListError";
        } catch (const qv::EListError &e) {
            EXPECT_EQ(e.message(), message);
        }
        EXPECT_EQ(log, before) << "nothing freed, no event";
        EXPECT_EQ(names(), order);
    }
};

// Items are freed from the end backwards, and the callback fires once after all of them are gone;
// the capacity also drops to zero.
TEST_F(OwningList, ClearFreesLastFirstThenFiresOnce)
{
    list->Clear();
    EXPECT_EQ(log, (std::vector<std::string>{"free c", "free b", "free a", "change 0"}));
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Capacity(), 0);
    log.clear();
    list->Clear();
    EXPECT_TRUE(log.empty()) << "an empty list fires nothing";
}

TEST_F(OwningList, ClearWithoutOwnershipFreesNothing)
{
    // keep takes ownership of the items, so they are still freed at the end of the test once the
    // list no longer owns them.
    std::vector<std::unique_ptr<TObject>> keep;
    for (int i = 0; i < list->Count(); ++i)
        keep.emplace_back(list->At(i));
    list->SetOwnsObjects(false);
    list->Clear();
    EXPECT_EQ(log, std::vector<std::string>{"change 0"});
}

// The two nulls raise the count to 5. Delete(0) removes a null, so only a change with 4 left is
// logged. Clear then frees the three real items and skips the remaining null.
TEST_F(OwningList, NilItemsAreCountedButNotFreed)
{
    list->Add(nullptr);
    list->Insert(0, nullptr);
    EXPECT_EQ(list->Count(), 5);
    log.clear();
    list->Delete(0);
    list->Clear();
    EXPECT_EQ(log, (std::vector<std::string>{"change 4", "free c", "free b", "free a", "change 0"}));
}

// Destroying the list frees its owned items in the same last-first order but calls no OnChange.
TEST_F(OwningList, DestroyFreesWithoutEvents)
{
    list.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"free c", "free b", "free a"}));
}

TEST_F(OwningList, DeleteFreesBeforeTheEvent)
{
    list->Delete(1);
    EXPECT_EQ(log, (std::vector<std::string>{"free b", "change 2"}));
    EXPECT_EQ(names(), "ac");
}

// Each breach names one bad index in its message. Exchange(0, 7) names 7 because 0 is valid, and
// Move(9, 8) names 8. Insert accepts Count (3) as a position but not 4. A capacity below the count
// (2) and an oversized one are both refused.
TEST_F(OwningList, IndexBreachesChangeNothing)
{
    expectIndexError([&] { list->Delete(3); }, "List index out of bounds (3)");
    expectIndexError([&] { list->Delete(-1); }, "List index out of bounds (-1)");
    expectIndexError([&] { list->Insert(4, nullptr); }, "List index out of bounds (4)");
    expectIndexError([&] { list->At(3); }, "List index out of bounds (3)");
    expectIndexError([&] { list->Exchange(5, 7); }, "List index out of bounds (5)");
    expectIndexError([&] { list->Exchange(0, 7); }, "List index out of bounds (7)");
    expectIndexError([&] { list->Move(9, 8); }, "List index out of bounds (8)");
    expectIndexError([&] { list->Move(0, 3); }, "List index out of bounds (3)");
    expectIndexError([&] { list->SetCapacity(2); }, "List capacity out of bounds (2)");
    expectIndexError([&] { list->SetCapacity(134217728); }, "List capacity out of bounds (134217728)");
}

// A move or exchange with equal indexes leaves the order unchanged but still fires. Move(9, 9)
// fires even though 9 is out of range, because equal positions skip the index check. Insert at
// Count appends.
TEST_F(OwningList, ReorderingFiresOnceEachEvenInPlace)
{
    list->Move(1, 1);
    list->Exchange(2, 2);
    EXPECT_EQ(names(), "abc");
    list->Move(0, 2);
    EXPECT_EQ(names(), "bca");
    list->Exchange(0, 2);
    EXPECT_EQ(names(), "acb");
    list->Insert(3, new Item("d", &log));
    EXPECT_EQ(names(), "acbd");
    EXPECT_EQ(log, (std::vector<std::string>{"change 3", "change 3", "change 3", "change 3", "change 4"}));
    list->Move(9, 9);  // same position: no index test
    EXPECT_EQ(log.size(), 6u);
}

// Raising the capacity keeps the items and fires nothing. IndexOf also locates a null slot, and an
// object that is not in the list gives -1.
TEST_F(OwningList, CapacityAndLookup)
{
    list->SetCapacity(10);
    EXPECT_EQ(list->Capacity(), 10);
    EXPECT_EQ(names(), "abc");
    EXPECT_TRUE(log.empty()) << "capacity fires nothing";
    EXPECT_EQ(list->Add(nullptr), 3);
    EXPECT_EQ(list->IndexOf(list->At(1)), 1);
    EXPECT_EQ(list->IndexOf(nullptr), 3);
    Item stray("x", &log);
    EXPECT_EQ(list->IndexOf(&stray), -1);
}

// The ownership argument of New takes effect after the descendant's Create() has run. A fresh list
// has no OnChange, and New without an argument gives an empty owning list.
TEST(OwningListCreate, ArgumentWinsAfterTheDescendantsCreate)
{
    auto notOwning = TqvCustomList::New<ItemList>(false);
    EXPECT_TRUE(notOwning->initialised);
    EXPECT_FALSE(notOwning->OwnsObjects());
    EXPECT_FALSE(notOwning->OnChange());
    auto plain = TqvCustomList::New();
    EXPECT_TRUE(plain->OwnsObjects());
    EXPECT_EQ(plain->Count(), 0);
}

} // namespace
