/*
 * Drives the form building blocks the way a user does, with key presses and clicks on live
 * widgets, and then checks what is shown, counted or logged. Widgets that need a real layout are
 * put into a window from the fixture. Heap-built ones go away with destroy(root), while
 * stack-built ones must not be deleted by a parent. The navigation tests collect page events in
 * one list of strings, so the order of notifications and deletions is checked along with their
 * presence.
 */
#include "nb_design/form.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "nb_app_test/design_fixture.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"

namespace nb_design {
namespace {

class Form : public nb_app_test::DesignFixture {};

TEST_F(Form, TheAlertIsShownExactlyWhileTheMessageIsSet) {
  QWidget host;
  host.show();
  std::optional<QString> message;
  // Declared before clear, which captures it by reference; it stays empty until both alerts exist,
  // since each alert needs clear for its own construction.
  std::vector<MessageAlert*> alerts;
  const auto clear = [&] {
    // The reset comes before the loop because show() is handed the current value: an empty
    // optional is what closes an alert.
    message.reset();
    for (auto* alert : alerts)
      alert->show(message);
  };
  MessageAlert main(&host, clear);
  MessageAlert settings(&host, clear);
  alerts = {&main, &settings};
  message = "Wrong master password or Secret Key.";
  for (auto* alert : alerts)
    alert->show(message);
  // dialog() is null while no message is shown, so these are fatal checks: the lines below
  // dereference both.
  ASSERT_NE(main.dialog(), nullptr);
  ASSERT_NE(settings.dialog(), nullptr);
  EXPECT_EQ(main.dialog()->windowTitle(), "Nimbrale");
  EXPECT_EQ(main.shownText(), "Wrong master password or Secret Key.");
  // OK on one copy clears the message, and every copy closes.
  auto* ok = main.dialog()->findChild<QAbstractButton*>("alertOK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  // No event processing follows the click, so both dialogs must be gone from dialog() by the time
  // click() returns. The old pointers are not used again; dialog() is asked afresh.
  ok->click();
  EXPECT_FALSE(message.has_value());
  EXPECT_EQ(main.dialog(), nullptr);
  EXPECT_EQ(settings.dialog(), nullptr);

  // Esc clears it too; markup in a message is shown as it stands.
  message = "<b>x</b>";
  // Only main gets this message, but clear still calls show() with an empty message on settings,
  // which has no dialog then. Clearing an alert that is already closed must therefore do nothing.
  main.show(message);
  auto* text = main.dialog()->findChild<QLabel*>("alertMessage");
  // A QLabel's default format, AutoText, would take <b>x</b> for rich text and show a bold x.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  QTest::keyClick(main.dialog(), Qt::Key_Escape);
  EXPECT_FALSE(message.has_value());
  EXPECT_EQ(main.dialog(), nullptr);
}

TEST_F(Form, ASheetCanRefuseEscAndClose) {
  QWidget host;
  host.show();
  auto* sheet = new Sheet(&host, "Delete account");
  sheet->open();
  sheet->setRefusesClose(true);
  // Esc and close() are tried separately, because a Qt dialog takes Esc through reject() and
  // close() through a close event; a refusal has to hold on both ways.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_TRUE(sheet->isVisible());
  sheet->close();
  EXPECT_TRUE(sheet->isVisible());
  sheet->setRefusesClose(false);
  QTest::keyClick(sheet, Qt::Key_Escape);
  // The sheet is read after it has closed, so closing may hide it but must not delete it at once.
  EXPECT_FALSE(sheet->isVisible());
}

// A page that writes down its own coming, going and deletion. It doesn't own the log, which must
// outlive the page because even the destructor writes to it.
class Page : public NavPage {
 public:
  Page(const QString& title, std::vector<std::string>* log) : NavPage(title), log_(log) {}
  // title() still works here, since the NavPage part is destroyed only after this body has run.
  ~Page() override { log_->push_back(title().toStdString() + " deleted"); }

 protected:
  void appeared() override { log_->push_back(title().toStdString() + " on"); }
  void disappeared() override { log_->push_back(title().toStdString() + " off"); }

 private:
  std::vector<std::string>* log_;
};

TEST_F(Form, TheNavStackTellsPagesWhenTheyComeAndGo) {
  // Lives outside the inner block so that it is still there for the deletions made by
  // destroy(root) and for the comparison at the end.
  std::vector<std::string> log;
  {
    auto* stack = new NavStack(new Page("welcome", &log));
    auto* root = window(stack, Scheme::light, {600, 400});
    EXPECT_FALSE(stack->backButton()->isVisible());
    auto* join = new Page("join", &log);
    stack->push(join);
    EXPECT_TRUE(stack->backButton()->isVisible());
    stack->push(new Page("sign in", &log));
    stack->backButton()->click();
    // Runs the pending deleteLater() calls now. This puts "sign in deleted" before the "join off"
    // of the next step; without it the deletion would be logged at some later point and the list
    // would differ.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A page can leave by its own call as well as by the Back button, and the log shows the same
    // order for both: off, the page below on, then deleted.
    join->dismiss();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stack->depth(), 1);
    stack->push(new Page("paste", &log));
    // A marker in the log, to tell what the push caused from what the closing of the window
    // causes.
    log.push_back("window closes");
    destroy(root);
  }
  // On a push the covered page goes off before the new one comes on. When the window closes only
  // the top page, paste, gets an "off": welcome was already covered and had its own. The pages are
  // then deleted from the bottom up.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "welcome on", "welcome off", "join on", "join off", "sign in on",
                     "sign in off", "join on", "sign in deleted", "join off", "welcome on",
                     "join deleted", "welcome off", "paste on", "window closes", "paste off",
                     "welcome deleted", "paste deleted"}));
}

TEST_F(Form, APageCanTakeAwayBack) {
  std::vector<std::string> log;
  auto* stack = new NavStack(new Page("welcome", &log));
  auto* root = window(stack, Scheme::light, {600, 400});
  auto* page = new Page("create", &log);
  stack->push(page);
  page->setBackAllowed(false);
  EXPECT_FALSE(stack->backButton()->isVisible());
  // Taking Back away blocks pop() itself as well as hiding the button, so the page stays on top.
  stack->pop();
  EXPECT_EQ(stack->top(), page);
  page->setBackAllowed(true);
  EXPECT_TRUE(stack->backButton()->isVisible());
  destroy(root);
}

TEST_F(Form, ReturnClicksTheFirstShownEnabledDefaultButton) {
  auto* scope = new QWidget;
  auto* layout = new QVBoxLayout(scope);
  auto* typed = new NBTextField(scope);
  auto* submitting = new NBTextField(scope);
  auto* start = new NBButton("Show QR code", NBButton::Kind::primary, true, scope);
  auto* retry = new NBButton("Show a new code", NBButton::Kind::primary, true, scope);
  // The list type is spelled out because the four pointers have different types, from which no
  // common element type can be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{typed, submitting, start, retry})
    layout->addWidget(w);
  // Both buttons are defaults of the same scope, start before retry. The one to click is chosen at
  // each Return, so hiding or disabling a button later changes the outcome without a new
  // registration.
  setDefaultButton(scope, start);
  setDefaultButton(scope, retry);
  // Marks a field whose Return belongs to its own returnPressed handler; the scope's default
  // button must not be clicked as well.
  submitsOnReturn(submitting);
  int starts = 0, retries = 0, submits = 0;
  QObject::connect(start, &QAbstractButton::clicked, [&] { ++starts; });
  QObject::connect(retry, &QAbstractButton::clicked, [&] { ++retries; });
  QObject::connect(submitting, &QLineEdit::returnPressed, [&] { ++submits; });
  auto* root = window(scope, Scheme::light, {400, 300});
  const auto press = [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); };
  press(typed);
  EXPECT_EQ(std::pair(starts, retries), std::pair(1, 0));
  // With start hidden the choice falls to retry: the counts go from (1, 0) to (1, 1).
  start->hide();
  press(typed);
  EXPECT_EQ(std::pair(starts, retries), std::pair(1, 1));
  retry->setEnabled(false);
  press(typed);  // nothing shown and enabled: nothing runs
  EXPECT_EQ(std::pair(starts, retries), std::pair(1, 1));
  // Enabled again so that the next two checks mean something: retry could be clicked now, and an
  // unchanged count shows that Return was not passed on to it.
  retry->setEnabled(true);
  press(submitting);  // its own action only
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(retries, 1);
  QTest::keyClick(typed, Qt::Key_Return, Qt::ShiftModifier);  // not a plain Return
  EXPECT_EQ(retries, 1);
  destroy(root);
}

TEST_F(Form, AFormTakesItsColumnsWidthCentredAndAnEmptyStateWrapsWhole) {
  auto* form = new FormView(nullptr, 640);
  form->addSection("Your account")->addRow(new Text("a"));
  auto* root = window(form, Scheme::light, {960, 600});
  EXPECT_EQ(form->column()->width(), 640);
  const int left = form->column()->x();
  const int right = form->widget()->width() - left - form->column()->width();
  // An odd remainder cannot be halved in whole pixels: 319 spare pixels give 159 and 160, hence
  // the tolerance of one.
  EXPECT_LE(std::abs(left - right), 1);
  destroy(root);

  auto* empty = new EmptyState("externaldrive.badge.exclamationmark", "Vault unavailable",
                               QString("Nimbrale could not open your vault. ").repeated(4));
  root = window(empty, Scheme::light, {960, 700});
  auto* description = empty->description();
  EXPECT_GE(description->height(), description->heightForWidth(description->width()));
  // Proves that the text really wraps over more than two lines; for a single line the height check
  // above would say little.
  EXPECT_GT(description->height(), 2 * description->fontMetrics().lineSpacing());
  destroy(root);
}

TEST_F(Form, ATextAreaGrowsToItsLimitBeforeItScrolls) {
  // The two numbers are the least and the most lines shown before scrolling starts.
  auto* area = new NBTextArea(3, 8);
  auto* root = window(area, Scheme::light, {500, 400});
  area->setPlainText("nimbrale://setup/v1?\nline two\nline three");
  // A changed text only posts a layout request; the new size can be read once the event loop has
  // handled it.
  QApplication::processEvents();
  EXPECT_EQ(area->visibleLines(), 3);
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  // Eleven times "line\n" plus a last "line" makes 12 lines, four above the limit, so the area
  // stops at 8 and the scroll bar appears.
  area->setPlainText(QString("line\n").repeated(11) + "line");
  QApplication::processEvents();
  EXPECT_EQ(area->visibleLines(), 8);
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  destroy(root);
}

TEST_F(Form, SectionsHideRowsWithTheirSeparators) {
  FormView form;
  auto* section = form.addSection("Your account");
  section->setFooter("Footer");
  auto* a = section->addRow(new Text("a"));
  auto* b = section->addRow(new Text("b"));
  window(&form, Scheme::light, {500, 300});
  EXPECT_TRUE(a->isVisible());
  b->hide();
  // The row's parent is checked, not the row: it is the wrapper that has to vanish too, or its
  // separator would stay behind.
  EXPECT_FALSE(b->parentWidget()->isVisible());
  a->hide();
  b->hide();
  // isHidden() tells whether the footer itself was hidden, whatever its ancestors do; it must stay
  // even with both rows hidden.
  EXPECT_FALSE(section->footer()->isHidden());
  // The form lives on the stack, so it has to leave its window before the scope ends: a parent
  // deletes its children, and this one was not made with new.
  form.setParent(nullptr);
}

TEST_F(Form, TheSmallControls) {
  Switch toggle("Sync with my server");
  toggle.setChecked(true);
  EXPECT_EQ(toggle.accessibleName(), "Sync with my server");
  Segmented segments({"System", "Light", "Dark"});
  EXPECT_EQ(segments.selected(), 0);
  // No segment has index -1, so a 2 afterwards can only come from the signal.
  int changed = -1;
  QObject::connect(&segments, &Segmented::selectedChanged, [&](int i) { changed = i; });
  segments.segment(2)->click();
  EXPECT_EQ(segments.selected(), 2);
  EXPECT_EQ(changed, 2);
  auto* content = new Text("inside");
  Disclosure disclosure("Can't scan?", content);
  EXPECT_FALSE(disclosure.expanded());
  disclosure.toggle()->click();
  EXPECT_TRUE(disclosure.expanded());
  EmptyState empty("externaldrive.badge.exclamationmark", "Vault unavailable", "<i>why</i>");
  EXPECT_EQ(empty.description()->text(), "<i>why</i>");
  EXPECT_EQ(empty.description()->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace nb_design
