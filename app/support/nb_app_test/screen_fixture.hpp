// The screens' tests: the design fixture, a scripted model and file dialogs that answer what the
// test chose.
#pragma once

#include <QApplication>
#include <QTest>

#include "nb_app_test/design_fixture.hpp"
#include "nb_app_test/scripted_model.hpp"
#include "nb_design/controls.hpp"

namespace nb_screens_test {

class ChosenFiles final : public nb_screens::FileChooser {
 public:
  std::optional<std::filesystem::path> open;
  std::optional<std::filesystem::path> save;
  std::vector<std::string> proposed;
  int opens = 0;
  Task<std::optional<std::filesystem::path>> openKitFile(QWidget*) override {
    ++opens;
    co_return open;
  }
  Task<std::optional<std::filesystem::path>> savePDF(QWidget*, std::string name) override {
    proposed.push_back(name);
    co_return save;
  }
};

class ScreenTest : public nb_app_test::DesignFixture {
 protected:
  ~ScreenTest() override {
    destroyWindows();  // the screens use the model
    // The tasks the screens left behind (a cancel on leaving, a poll asleep) run to their end,
    // so that none keeps what it holds.
    for (int i = 0; i < 3; ++i) {
      settle();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      advance(std::chrono::hours(1));
    }
    settle();
  }
  ScriptedModel model;
  std::shared_ptr<ChosenFiles> files = std::make_shared<ChosenFiles>();
  nb_screens::ScreenContext context() { return {&model, files, "desk", {}, {}}; }

  // The widget of that identifier under the root; fails the test when there is none.
  template <class W = QWidget>
  static W* find(QWidget* root, const char* identifier) {
    auto* w = root->findChild<W*>(QString::fromLatin1(identifier));
    EXPECT_NE(w, nullptr) << identifier;
    return w;
  }
  static void settle() {
    for (int i = 0; i < 4; ++i)
      QApplication::processEvents();
  }
  static void type(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
  }
  static void press(QWidget* widget, Qt::Key key = Qt::Key_Return) { QTest::keyClick(widget, key); }
};

}  // namespace nb_screens_test
