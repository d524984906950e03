// The weak delegate holder: what it watches, what it refuses.
#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "platform/foundation/WeakDelegate.h"

using platform::WeakDelegate;

namespace {

struct Listener {
  virtual ~Listener() = default;
  int calls = 0;
};
struct ObjectListener : QObject, Listener {};

int callCount(const WeakDelegate<Listener>& holder) {
  int seen = -1;
  holder.call([&](Listener& l) { seen = ++l.calls; });
  return seen;
}

}  // namespace

TEST(WeakDelegate, AQObjectIsForgottenWhenItIsDestroyed) {
  WeakDelegate<Listener> holder;
  {
    ObjectListener listener;
    EXPECT_TRUE(holder.set(&listener));
    EXPECT_EQ(holder.get(), &listener);
    EXPECT_EQ(callCount(holder), 1);
  }
  EXPECT_FALSE(holder.isSet());
  EXPECT_EQ(holder.get(), nullptr);
  EXPECT_EQ(callCount(holder), -1);
}

TEST(WeakDelegate, ARawPointerThatCannotBeWatchedIsRefused) {
  WeakDelegate<Listener> holder;
  ObjectListener watched;
  holder.set(&watched);
  Listener plain;
  EXPECT_FALSE(holder.set(&plain));
  // Refusing also lets go of the previous delegate: the caller asked for a new one.
  EXPECT_FALSE(holder.isSet());
  EXPECT_EQ(holder.get(), nullptr);
  EXPECT_EQ(callCount(holder), -1);
  EXPECT_EQ(plain.calls, 0);
}

TEST(WeakDelegate, ASharedDelegateLivesOnlyAsLongAsItsOwners) {
  WeakDelegate<Listener> holder;
  auto shared = std::make_shared<Listener>();
  holder.set(shared);
  EXPECT_EQ(holder.get(), shared.get());
  // A call keeps the delegate alive even when its owner lets go meanwhile.
  std::weak_ptr<Listener> watch = shared;
  holder.call([&](Listener& l) {
    shared.reset();
    EXPECT_FALSE(watch.expired());
    ++l.calls;
  });
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(holder.isSet());
  EXPECT_EQ(callCount(holder), -1);
}

TEST(WeakDelegate, ClearingForgetsEitherKind) {
  WeakDelegate<Listener> holder;
  auto shared = std::make_shared<Listener>();
  holder.set(shared);
  holder.clear();
  EXPECT_EQ(holder.get(), nullptr);
  ObjectListener object;
  holder.set(&object);
  holder.set(std::shared_ptr<Listener>());
  EXPECT_EQ(holder.get(), nullptr);
}
