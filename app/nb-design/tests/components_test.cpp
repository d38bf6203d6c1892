// The components drawn and driven offscreen: pixel probes on grab(), timers on the manual
// scheduler, the clipboard in process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include "nb_app_test/design_fixture.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/rows.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_platform/secure_clipboard.hpp"

namespace nb_design {
namespace {

using namespace std::chrono_literals;
using nb_app_test::near;

// Adds nothing to the shared fixture; it only gives these tests their suite name.
class Components : public nb_app_test::DesignFixture {};

// Mixes each channel as an opaque bottom shows through a top drawn at the given alpha: alpha 1
// gives the top colour, 0 the bottom.
QColor over(const QColor& top, double alpha, const QColor& bottom) {
  return QColor::fromRgbF(top.redF() * alpha + bottom.redF() * (1 - alpha),
                          top.greenF() * alpha + bottom.greenF() * (1 - alpha),
                          top.blueF() * alpha + bottom.blueF() * (1 - alpha));
}

// Runs each of the four themes in both schemes with a new button each time, and takes the expected
// colour from the same theme name that was stored.
TEST_F(Components, PrimaryButtonFillFollowsThemeAndScheme) {
  for (const char* theme : {"spruce", "ocean", "crimson", "graphite"}) {
    storedTheme = theme;
    for (auto scheme : {Scheme::light, Scheme::dark}) {
      auto* button = new NBButton("Unlock", NBButton::Kind::primary, true);
      window(button, scheme, {300, 40});
      const Colors c{*colorTheme(theme), scheme};
      EXPECT_TRUE(near(pixel(button, {6, 20}), c(Role::Primary))) << theme;
      // The same button is probed again at the same point. For light spruce the red channel should
      // be 31 * 0.45 + 245 * 0.55, about 149. The tolerance of 4 leaves room for rounding in the
      // blend.
      button->setEnabled(false);
      // Disabled: the same colours at 45% over the window's Bg.
      EXPECT_TRUE(near(pixel(button, {6, 20}), over(c(Role::Primary), 0.45, c(Role::Bg)), 4))
          << theme;
    }
  }
}

// Checks the role table first and then one kind as drawn, so a wrong table and wrong painting fail
// at different lines.
TEST_F(Components, ButtonKindsUseTheirRoles) {
  const auto danger = NBButton::colorsOf(NBButton::Kind::danger);
  EXPECT_EQ(danger.label, Role::Danger);
  EXPECT_EQ(danger.fill, Role::Surface);
  EXPECT_EQ(danger.border, Role::Danger);
  const auto fill = NBButton::colorsOf(NBButton::Kind::dangerFill);
  EXPECT_EQ(fill.label, Role::Surface);
  EXPECT_EQ(fill.fill, Role::Danger);
  // No border at all is nullopt, which differs from a border in the fill's colour.
  EXPECT_EQ(fill.border, std::nullopt);
  auto* button = new NBButton("Delete", NBButton::Kind::danger, false);
  auto* root = window(button, Scheme::light, {200, 40});
  button->clearFocus();  // no focus ring over the border
  const Colors c{NBColorTheme::spruce, Scheme::light};
  // The 1 px border inside the edge, the Surface fill within.
  const QPoint top = button->mapTo(root, QPoint(button->width() / 2, 0));
  // The middle of the top edge keeps clear of the corners. The point is mapped to the root and
  // read from there, so the probe sees the button as it lies in its window.
  const QColor edge = pixel(root, top);

  EXPECT_TRUE(near(edge, c(Role::Danger), 12)) << edge.name().toStdString();
  EXPECT_TRUE(near(pixel(button, {12, 20}), c(Role::Surface)));
}

TEST_F(Components, TheMarkDrawsOnItsGridAtAnySize) {
  for (int size : {48, 24}) {
    for (auto scheme : {Scheme::light, Scheme::dark}) {
      auto* mark = new NBMark(size);
      window(mark, scheme);
      // Probe points are given on a 48 unit grid and scaled to the size drawn, with the fraction
      // cut off. At 24 px the unit is 0.5, so (40, 40) is read at (20, 20) and (18.5, 17.5) at (9,
      // 8).
      const double u = size / 48.0;
      const Colors c{NBColorTheme::spruce, scheme};
      const auto at = [&](double x, double y) {
        return pixel(mark, {static_cast<int>(x * u), static_cast<int>(y * u)});
      };
      EXPECT_TRUE(near(at(40, 40), c(Role::Primary))) << size;
      EXPECT_TRUE(near(at(18.5, 17.5),
                       scheme == Scheme::dark ? QColor::fromRgb(kMarkDotDark) : c(Role::Accent)))
          << size;
      EXPECT_TRUE(near(at(18.5, 30), c(Role::OnPrimary))) << size;    // the bar
      EXPECT_TRUE(near(at(28, 35), c(Role::OnPrimary), 12)) << size;  // the glyph's leg
    }
  }
}

TEST_F(Components, TheLockupScales) {
  // At scale 2 the wordmark's 20 px become 40, and its tracking grows along: 40 * -0.035 = -1.4
  // px.
  NBLockup lockup(2);
  EXPECT_EQ(lockup.markSize(), 64);
  EXPECT_EQ(lockup.spacing(), 20);
  EXPECT_EQ(lockup.wordmarkFont().pixelSize(), 40);
  EXPECT_NEAR(lockup.wordmarkFont().letterSpacing(), -1.4, 1.0 / 64);  // Qt keeps 1/64 px
  EXPECT_EQ(lockup.accessibleName(), "Nimbrale");
}

// The card ignores the scheme because many scanners need dark modules on a light ground.
TEST_F(Components, TheQRCardIsWhiteInTheDarkToo) {
  nb_base::SecretString payload("nimbrale://setup/v1?s=abc");
  auto* card = new QRCard(payload, "Setup QR code");
  window(card, Scheme::dark);
  EXPECT_EQ(card->size(), QSize(264, 264));
  EXPECT_TRUE(near(pixel(card, {6, 6}), Qt::white));
  EXPECT_TRUE(near(pixel(card, {card->width() / 2, 2}), Qt::white));
  // The quiet zone is white and the first finder module black.
  EXPECT_TRUE(card->code()->drawable());
  EXPECT_EQ(card->accessibleName(), "Setup QR code");
  EXPECT_EQ(card->code()->accessibleName(), "Setup QR code");
  // The largest QR code holds 2953 bytes, so 5000 can't be encoded. The view has to report that,
  // also in its accessible name, rather than show an empty square.
  QRCodeView tooLong(nb_base::SecretString(std::string(5000, 'x')));
  EXPECT_FALSE(tooLong.drawable());
  EXPECT_EQ(tooLong.accessibleName(), "QR code could not be drawn");
}

TEST_F(Components, PillsBannersAndCodesShowTheirTexts) {
  StatusPill pill(StatusPill::Kind::ok, "Synced");
  EXPECT_EQ(pill.shownText(), "SYNCED");
  EXPECT_EQ(StatusPill::lookOf(StatusPill::Kind::ok).text, Role::Success);
  EXPECT_EQ(StatusPill::lookOf(StatusPill::Kind::ok).background, Role::PrimarySoft);
  EXPECT_EQ(StatusPill::lookOf(StatusPill::Kind::off).symbol, "wifi.slash");
  EXPECT_EQ(NBBanner::lookOf(NBBanner::Kind::bad).symbol, "exclamationmark.octagon");

  ConfirmationCode code("123456");
  // U+2009 is a thin space that parts the six digits into two groups. The accessible name spaces
  // out each digit so that a screen reader speaks them one by one and pauses at the comma.
  EXPECT_EQ(code.shownText(), QString::fromUtf8("123\u2009456"));
  EXPECT_EQ(code.accessibleName(), "1 2 3, 4 5 6");
  // Five digits don't split into two groups of three, so they are shown as they are.
  code.setCode("12345");
  EXPECT_EQ(code.shownText(), "12345");

  // The two banners differ only in nullopt against a present but null string; the second counts as
  // a message.
  NBBanner absent(NBBanner::Kind::info, "Title", std::nullopt);
  NBBanner empty(NBBanner::Kind::info, "Title", QString());
  // An empty message still takes its line.
  EXPECT_GT(empty.sizeHint().height(), absent.sizeHint().height());
}

// The second press, at 1 s, copies again but must not prolong the confirmation, which still ends
// 1.5 s after the first press.
TEST_F(Components, TheCopyButtonConfirmsForOneAndAHalfSecondsFromTheFirstPress) {
  int copies = 0;
  NBCopyButton button("Copy password", [&] { ++copies; });
  EXPECT_EQ(button.toolTip(), "Copy password");
  button.click();
  EXPECT_TRUE(button.copied());
  EXPECT_EQ(button.accessibleName(), "Copied");
  EXPECT_EQ(button.toolTip(), "Copied");
  advance(1s);
  button.click();
  EXPECT_EQ(copies, 2);
  advance(500ms);  // 1.5 s after the first press
  EXPECT_FALSE(button.copied());
  EXPECT_EQ(button.accessibleName(), "Copy password");
  // Goes past 2.5 s, where a timer started by the second press would have run out, to show that
  // nothing changes any more.
  advance(2s);
  EXPECT_FALSE(button.copied());
}

TEST_F(Components, AFieldShowsItsErrorInPlaceOfItsHint) {
  // The field marks this input invalid itself when it is given an error, so the test watches the
  // input and never sets its state.
  auto* input = new NBTextField;
  NBField field("Secret Key", input);
  field.setHint(QString("It's on your Emergency Kit."));
  EXPECT_EQ(field.shownMessage(), "It's on your Emergency Kit.");
  EXPECT_FALSE(input->invalid());
  field.setError(QString("Wrong key"));
  EXPECT_EQ(field.shownMessage(), "Wrong key");
  EXPECT_TRUE(input->invalid());
  // Clearing the error has to clear the input's mark as well, not just the message.
  field.setError(std::nullopt);
  EXPECT_FALSE(input->invalid());
  field.setHint(QString());
  EXPECT_EQ(field.shownMessage(), QString());  // present but empty: still a line
}

// Compares the height with that of a fresh QLabel after each kind of change. A height remembered
// for an earlier text, font, margin, indent or width would fail one of these steps.
TEST_F(Components, AWrappedTextsHeightForAWidthFollowsItsTextFontAndMargins) {
  const QString shortText = QStringLiteral("Only needed once on this device.");
  const QString longText = shortText + QStringLiteral(
                                           " It's on your Emergency Kit. Dashes are "
                                           "optional. It's on your Emergency Kit.");
  Text text(shortText, NBFont::footnote);
  text.wrapping();
  // What QLabel gives for the same text each time, with nothing kept.
  const auto plain = [&](int width) {
    QLabel label(text.text());
    label.setWordWrap(true);
    label.setFont(text.font());
    label.setContentsMargins(text.contentsMargins());
    label.setIndent(text.indent());
    return label.heightForWidth(width);
  };
  const int oneLine = text.heightForWidth(400);
  EXPECT_EQ(oneLine, plain(400));
  // Asking twice with nothing changed must give the same answer, even if the second comes from a
  // kept value.
  EXPECT_EQ(text.heightForWidth(400), oneLine);
  // Another width with the same text: the height for 400 must not be given out for 120, where the
  // text wraps.
  EXPECT_GT(text.heightForWidth(120), oneLine);
  EXPECT_EQ(text.heightForWidth(120), plain(120));

  text.setText(longText);
  EXPECT_GT(text.heightForWidth(400), oneLine);
  EXPECT_EQ(text.heightForWidth(400), plain(400));
  // Going back to the first text must bring back its height, not that of the longer one.
  text.setText(shortText);
  EXPECT_EQ(text.heightForWidth(400), oneLine);

  // Changes only the font, with text and width as before.
  nbFont(&text, NBFont::display);
  EXPECT_GT(text.heightForWidth(400), oneLine);
  EXPECT_EQ(text.heightForWidth(400), plain(400));
  nbFont(&text, NBFont::footnote);
  text.setContentsMargins(0, 10, 0, 10);
  // The margins of 10 above and 10 below add exactly 20 and leave the wrapping alone.
  EXPECT_EQ(text.heightForWidth(400), oneLine + 20);
  // An indent of 300 leaves about 100 of the 400 px for the text, so it wraps onto more lines.
  text.setIndent(300);
  EXPECT_EQ(text.heightForWidth(400), plain(400));
  EXPECT_GT(text.heightForWidth(400), oneLine + 20);
}

TEST_F(Components, MonogramTiles) {
  // Leading spaces are skipped and the letter is made a capital. The radius is a quarter of the
  // size: 7 for 28, and 9 for 36 below.
  const auto apple = MonogramTile::lookOf("  apple", 28);
  EXPECT_EQ(apple.letter, "A");
  EXPECT_EQ(apple.letterPx, 13);
  EXPECT_EQ(apple.radius, 7);
  // A title without a letter gets "?" and always tile 8, the last in the table.
  const auto empty = MonogramTile::lookOf("", 36);
  EXPECT_EQ(empty.letter, "?");
  EXPECT_EQ(empty.tile, 8);
  EXPECT_EQ(empty.letterPx, 16);
  EXPECT_EQ(empty.radius, 9);
  auto* tile = new MonogramTile("", 36);
  window(tile, Scheme::dark);
  // Three pixels in at half the height is tile colour: clear of the rounded corners and of the
  // letter in the middle.
  EXPECT_TRUE(near(pixel(tile, {3, 18}), tileColor(8, Scheme::dark)));
}

TEST_F(Components, ItemRowHeights) {
  const ItemRow::Data plain{"Bank", std::nullopt, false, false};
  // The optional holds a null string here. The row is as high as one with no subtitle, and its
  // accessible text has no stray comma after the title.
  const ItemRow::Data empty{"Bank", QString(), false, false};
  const ItemRow::Data compact{"Bank", QString("me"), true, true};
  EXPECT_EQ(ItemRow::sizeHint(plain, 300).height(), 60);
  EXPECT_EQ(ItemRow::sizeHint(empty, 300).height(), 60);
  // Only a lower bound is checked for the compact row, not an exact height as for the other two.
  EXPECT_GE(ItemRow::sizeHint(compact, 300).height(), 40);
  EXPECT_EQ(ItemRow::accessibleText(compact), "Bank, me, Favourite");
  EXPECT_EQ(ItemRow::accessibleText(empty), "Bank");
}

// The mask is ten bullets for a four character secret and for a single character alike, so it
// doesn't give the length away.
TEST_F(Components, ASecretRevealsInColouredRunsOrMasks) {
  nb_base::SecretString secret("Ab3$");
  SecretText text(secret, false);
  EXPECT_EQ(text.text()->text(), QString::fromUtf8("••••••••••"));
  EXPECT_EQ(text.text()->accessibleName(), "Hidden");
  text.set(nb_base::SecretString("x"), false);
  EXPECT_EQ(text.text()->text(), QString::fromUtf8("••••••••••"));
  text.set(secret, true);
  EXPECT_EQ(text.text()->text(), "Ab3$");
  auto* shown = new SecretText(secret, true);
  window(shown, Scheme::light);
  // Somewhere in the digit's run the SecretDigit colour is drawn, in the symbol's SecretSymbol.
  const QImage image = shown->text()->grab().toImage();
  const Colors c{NBColorTheme::spruce, Scheme::light};
  bool digit = false;
  bool symbol = false;
  // Searches the whole image because the place of a glyph depends on the font. One pixel close to
  // each colour is enough; the tolerance of 2 keeps out most blended edge pixels.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      digit = digit || near(p, c(Role::SecretDigit), 2);
      symbol = symbol || near(p, c(Role::SecretSymbol), 2);
    }
  }
  EXPECT_TRUE(digit);
  EXPECT_TRUE(symbol);
}

// In the second half the row is hidden and revealed again 10 s after a reveal. A timer left from
// that reveal would fire 20 s into the new one, so still being revealed at 25 s shows that it was
// dropped.
TEST_F(Components, ARevealedPasswordHidesAfterThirtySecondsFromTheLastReveal) {
  nb_base::SecretString value("hunter2!");
  PasswordFieldRow row("Password", value, [] {});
  EXPECT_EQ(row.revealButton()->accessibleName(), "Reveal password");
  EXPECT_EQ(row.copyButton()->accessibleName(), "Copy password");
  row.revealButton()->click();
  EXPECT_TRUE(row.revealed());
  EXPECT_EQ(row.revealButton()->accessibleName(), "Hide password");
  EXPECT_EQ(row.revealButton()->symbol(), "eye.slash");
  advance(29s);
  EXPECT_TRUE(row.revealed());
  advance(1s);
  EXPECT_FALSE(row.revealed());

  row.revealButton()->click();
  advance(10s);
  row.revealButton()->click();  // hide
  row.revealButton()->click();  // reveal again: 30 s from now
  advance(25s);
  EXPECT_TRUE(row.revealed());
  advance(5s);
  EXPECT_FALSE(row.revealed());
}

TEST_F(Components, ARevealedPasswordHidesWhenTheAppGoesInactiveOrTheValueChanges) {
  PasswordFieldRow row("Password", nb_base::SecretString("one"), [] {});
  row.setRevealed(true);
  env().overrideAppActive(false);
  EXPECT_FALSE(row.revealed());
  env().overrideAppActive(true);
  row.setRevealed(true);
  // Setting an equal value doesn't count as a change: the comparison is by content, so a refresh
  // with the same password leaves it revealed.
  row.setValue(nb_base::SecretString("one"));
  EXPECT_TRUE(row.revealed());
  row.setValue(nb_base::SecretString("two"));
  EXPECT_FALSE(row.revealed());
  // Lets more than the full 30 s pass while hidden, then reveals and stops one second short of the
  // limit.
  advance(60s);  // no stale timer fires on a later reveal
  row.setRevealed(true);
  advance(29s);
  EXPECT_TRUE(row.revealed());
}

TEST_F(Components, CtrlCOnARevealedSecretCopiesThroughTheSecureClipboard) {
  auto* secret = new SecretText(nb_base::SecretString("Ab3$"), true);
  window(secret);
  auto* text = secret->text();
  // The key press goes through the text's own handling, so it needs the focus and a selection to
  // copy.
  text->setFocus();
  text->selectAll();
  QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
  QApplication::processEvents();
  // The clipboard owns this object, so it is read before the clipboard changes again.
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), "Ab3$");
  // The plain text alone would also be there after an ordinary copy; the extra format shows that
  // the secure clipboard placed it.
  EXPECT_TRUE(mime->hasFormat(nb_kit_platform::SecureClipboard::hintType));
  // Moves the scheduler on by the whole lifetime, after which the clipboard must be empty again.
  advance(nb_kit_platform::SecureClipboard::lifetime);
  QApplication::processEvents();
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

  // The mask is not selectable and copies nothing.
  QApplication::clipboard()->setText("mine");
  // "mine" stands on the clipboard as a marker. If copying from the masked text wrote anything,
  // even bullets, it would be gone.
  secret->set(nb_base::SecretString("Ab3$"), false);
  text->selectAll();
  text->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "mine");
}

TEST_F(Components, TheRingTurnsAccentInTheLastFiveSeconds) {
  // A period of 0 must not divide by zero: the result is 15, as if the period were 1.
  EXPECT_EQ(CountdownRing::fraction(15, 0), 15.0);
  EXPECT_EQ(CountdownRing::fraction(15, 30), 0.5);
  // The two values on either side of the limit: at 6 s the arc is still Primary, at 5 s it is
  // already Accent.
  for (auto [remaining, role] : {std::pair{6, Role::Primary}, std::pair{5, Role::Accent}}) {
    auto* ring = new CountdownRing(remaining, 30);
    window(ring);
    // Just clockwise of the top, on the arc's 2.5 px stroke.
    const Colors c{NBColorTheme::spruce, Scheme::light};
    EXPECT_TRUE(near(pixel(ring, {15, 2}), c(role), 12)) << remaining;
    // Past the arc (at 3 o'clock; 6 s of 30 reach 72°), only the track.
    EXPECT_TRUE(near(pixel(ring, {25, 14}), c(Role::Surface3), 12)) << remaining;
  }
}

// The setting changes while the row exists, so the row has to react to it and not only read it
// when built. The seconds stay visible, as they are what still tells the time left.
TEST_F(Components, TheTOTPRowDropsTheRingWithReduceMotion) {
  TOTPRow row("123456", 17, 30, [] {});
  EXPECT_EQ(row.codeText()->text(), QString::fromUtf8("123\u2009456"));
  EXPECT_EQ(row.codeText()->accessibleName(), "1 2 3, 4 5 6");
  EXPECT_EQ(row.seconds()->text(), "17s");
  EXPECT_EQ(row.seconds()->accessibleName(), "17 seconds left");
  EXPECT_FALSE(row.ring()->isHidden());
  env().setReduceMotion(true);
  EXPECT_TRUE(row.ring()->isHidden());
  EXPECT_FALSE(row.seconds()->isHidden());
}

}  // namespace
}  // namespace nb_design
