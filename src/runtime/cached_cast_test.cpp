// The remembered cast against dynamic_cast, on hierarchies with several and virtual bases.
#include "runtime/cached_cast.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

struct Root {
    virtual ~Root() = default;
    int root = 0;
};
struct Event : Root {
    int event = 1;
};
struct Tag {
    virtual ~Tag() = default;
    int tag = 2;
};
struct Shared {
    virtual ~Shared() = default;
    int shared = 3;
};
struct Left : virtual Shared {
    int left = 4;
};
struct Right : virtual Shared {
    int right = 5;
};
struct Key : Event {
    int key = 6;
};
// The target lies after another base and a virtual base: the distance is neither 0 nor the same as Key's.
struct TaggedKey : Tag, Key {
    int tagged = 7;
};
struct Diamond : Left, Tag, Right, Event {
    int diamond = 8;
};
// Root twice (two Events): a cast to Root from the whole object is ambiguous; from each Event it is not.
struct First : Event { };
struct Second : Event { };
struct Twice : First, Second { };

template <class To, class From> void expect_same(From* p)
{
    EXPECT_EQ(dynamic_cast<To*>(p), KX::cached_cast<To>(p)) << typeid(*p).name() << " to " << typeid(To).name();
    EXPECT_EQ(dynamic_cast<To*>(p), KX::cached_cast<To>(p)) << "again, from the table";
}

// Each pair of types asked twice (once made, once remembered) and for a second object of the same type.
TEST(CachedCast, GivesWhatDynamicCastGivesForEveryObject)
{
    for (int round = 0; round < 2; ++round) {
        Key key;
        TaggedKey tagged;
        Diamond diamond;
        Event plain;
        expect_same<Key>(static_cast<Root*>(&key));
        expect_same<Key>(static_cast<Root*>(&tagged));
        expect_same<Key>(static_cast<Root*>(&plain));
        expect_same<Key>(static_cast<Root*>(static_cast<Event*>(&diamond)));
        expect_same<Tag>(static_cast<Root*>(&tagged));
        expect_same<Tag>(static_cast<Root*>(&key));
        expect_same<Tag>(static_cast<Root*>(static_cast<Event*>(&diamond)));
        expect_same<Right>(static_cast<Shared*>(&diamond));
        expect_same<Left>(static_cast<Shared*>(&diamond));
        expect_same<Diamond>(static_cast<Shared*>(&diamond));
        expect_same<Event>(static_cast<Tag*>(&diamond));
        expect_same<const TaggedKey>(static_cast<const Tag*>(&tagged));
        EXPECT_EQ(&tagged, KX::cached_cast<TaggedKey>(static_cast<Root*>(&tagged)));
        EXPECT_EQ(&diamond, KX::cached_cast<Diamond>(static_cast<Shared*>(&diamond)));
    }
}

TEST(CachedCast, EachSubobjectOfAnAmbiguousBaseIsItsOwnEntry)
{
    Twice twice;
    Root* first = static_cast<First*>(&twice);
    Root* second = static_cast<Second*>(&twice);
    ASSERT_NE(first, second);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(static_cast<First*>(&twice), KX::cached_cast<First>(first));
        EXPECT_EQ(static_cast<Second*>(&twice), KX::cached_cast<Second>(second));
        EXPECT_EQ(static_cast<Second*>(&twice), KX::cached_cast<Second>(first));  // across, through Twice
        EXPECT_EQ(&twice, KX::cached_cast<Twice>(second));
        expect_same<Event>(first);
        expect_same<Event>(second);
    }
    EXPECT_EQ(nullptr, KX::cached_cast<Key>(static_cast<Root*>(nullptr)));
}

// More complete types than the table holds: the ones past its end are cast as they are, as rightly.
template <int N> struct Many : Key {
};
template <int... N> void cast_many(std::integer_sequence<int, N...>)
{
    std::vector<std::unique_ptr<Root>> objects;
    (objects.push_back(std::make_unique<Many<N>>()), ...);
    objects.push_back(std::make_unique<Event>());
    for (int round = 0; round < 2; ++round)
        for (const auto& object : objects)
            expect_same<Key>(object.get());
}

TEST(CachedCast, MoreTypesThanTheTableHolds) { cast_many(std::make_integer_sequence<int, 60> {}); }

// A class with a virtual base that casts itself while it is being built: inside a larger object its virtual
// base lies elsewhere than in one of its own, and both must come out right.
struct Builder : virtual Shared {
    Builder() { found_while_built = KX::cached_cast<Shared>(this) == static_cast<Shared*>(this); }
    bool found_while_built = false;
    char own[24] = {};
};
struct Pad {
    virtual ~Pad() = default;
    char pad[40] = {};
};
struct Larger : Builder, Pad {
    char more[8] = {};
};

TEST(CachedCast, ObjectsUnderConstructionAndCompleteOnesOfOneTypeAreTold)
{
    for (int round = 0; round < 2; ++round) {
        Larger larger;
        Builder alone;
        EXPECT_TRUE(larger.found_while_built);
        EXPECT_TRUE(alone.found_while_built);
        EXPECT_EQ(static_cast<Shared*>(&alone), KX::cached_cast<Shared>(static_cast<Builder*>(&alone)));
        EXPECT_EQ(static_cast<Shared*>(&larger), KX::cached_cast<Shared>(static_cast<Builder*>(&larger)));
    }
}

TEST(CachedCast, ThreadsFillingTheTableAtOnceAgree)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong {0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                TaggedKey tagged;
                Diamond diamond;
                Root* a = &tagged;
                Root* b = static_cast<Event*>(&diamond);
                if (KX::cached_cast<Tag>(a) != static_cast<Tag*>(&tagged) ||
                    KX::cached_cast<Tag>(b) != static_cast<Tag*>(&diamond) || KX::cached_cast<Key>(b) != nullptr)
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
