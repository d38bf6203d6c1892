/*
 * Runs the polkit client against a scripted authority on a private message bus. A test sets the
 * answer, lets the client ask over its own connection, and compares the result; some also inspect
 * the questions the authority recorded. The tests share one bus, so each authority lives only
 * within its test.
 */
#include "nb_kit_platform/polkit.hpp"

#include <gtest/gtest.h>

#include "nb_test/polkit_authority.hpp"
#include "nb_test/private_bus.hpp"

namespace nb_kit_platform {
namespace {

using Answer = nb_test::PolkitAuthority::Answer;

// The bus is created at first use and kept for the whole process. The test that begins without an
// authority relies on those of earlier tests having left the bus with their scope.
const nb_test::PrivateBus& bus() {
  static nb_test::PrivateBus b;
  return b;
}

TEST(PolkitAuthentication, AnswersYesNoAndDismissedOverARealRoundTrip) {
  nb_test::PolkitAuthority authority(bus().address(), {"org.nimbrale.authenticate"});
  PolkitAuthentication auth(bus().connect("client"));
  const struct {
    Answer answer;
    Authorization expected;
  } cases[] = {{Answer::yes, Authorization::authorized},
               {Answer::no, Authorization::denied},
               {Answer::dismissed, Authorization::dismissed}};
  for (const auto& c : cases) {
    authority.answer(c.answer);
    // Keep this order, since the flag check below counts on authenticate() coming first in each
    // pair. available() stays true after a refusal: it tells whether the user could be asked, not
    // what they answered.
    EXPECT_EQ(auth.authenticate(), c.expected);
    EXPECT_TRUE(auth.available());
  }
  // Each check asks for our action, about our own bus name; only authenticate() may prompt.
  const auto questions = authority.questions();
  // Three answers with two calls each make six questions.
  ASSERT_EQ(questions.size(), 6u);
  for (std::size_t i = 0; i < questions.size(); ++i) {
    EXPECT_EQ(questions[i].action, "org.nimbrale.authenticate");
    EXPECT_EQ(questions[i].subject_kind, "system-bus-name");
    // Flag 1 is polkit's permission for user interaction. Question 0 comes from authenticate() and
    // carries it; question 1 comes from available() and carries 0.
    EXPECT_EQ(questions[i].flags, i % 2 == 0 ? 1u : 0u);
  }
}

TEST(PolkitAuthentication, TheAsynchronousFormGivesTheSameAnswer) {
  nb_test::PolkitAuthority authority(bus().address(), {"org.nimbrale.authenticate"});
  PolkitAuthentication auth(bus().connect("client"));
  authority.answer(Answer::dismissed);
  // waitFor() runs the event loop until the coroutine finishes, so the reply can arrive on this
  // thread.
  EXPECT_EQ(QCoro::waitFor(auth.authenticateAsync()), Authorization::dismissed);
}

TEST(PolkitAuthentication, WithoutAnAuthorityItIsNotAvailable) {
  PolkitAuthentication auth(bus().connect("client"));
  EXPECT_FALSE(auth.available());
  // Unavailable is a result of its own, distinct from denied, because nobody gave an answer.
  EXPECT_EQ(auth.authenticate(), Authorization::unavailable);
  // An authority that does not know the action is no better.
  nb_test::PolkitAuthority authority(bus().address(), {"org.example.other"});
  EXPECT_FALSE(auth.available());
  EXPECT_EQ(auth.authenticate(), Authorization::unavailable);
}

TEST(PolkitAuthentication, TheSharedOneAsksTheBusThatDbusSystemBusAddressNames) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus().address().toUtf8().constData(), 1);
  nb_test::PolkitAuthority authority(bus().address(), {"org.nimbrale.authenticate"});
  authority.answer(Answer::no);
  EXPECT_EQ(PolkitAuthentication::shared()->authenticate(), Authorization::denied);
  // The one recorded question proves that the denial came from this authority, and so from the bus
  // named in the variable.
  EXPECT_EQ(authority.questions().size(), 1u);
}

}  // namespace
}  // namespace nb_kit_platform
