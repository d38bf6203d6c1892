// Runs the event loop until the condition holds; false when it never did. QTest's QTRY macros
// report to QTest, which GoogleTest does not hear.
#pragma once

#include <functional>

#include <QTest>

namespace nb_autofill::test {

inline bool eventually(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, 10000);
}

}  // namespace nb_autofill::test
