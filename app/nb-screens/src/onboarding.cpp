/*
 * Runs the first-use flow as a stack of pages, starting from a welcome page of large choice
 * buttons. A choice pushes a route, which build() turns into a page; opening a Kit first reads a
 * file. Pages that obtain a setup code hand it back through a callback that pushes the sign-in
 * route. path_ mirrors the pushed pages without the welcome page, and is cut back whenever the
 * stack gets shorter.
 */
#include "nb_screens/onboarding.hpp"

#include <functional>

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "layout.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/create_account.hpp"
#include "nb_screens/device_link.hpp"
#include "nb_screens/setup_code.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_screens/tasks.hpp"

namespace nb_screens {

using namespace nb_design;

// Starts from the kind and folds in the setup's fields when there is one. A field hashed here must
// also count in the comparison of routes, or equal routes could get different hashes.
std::size_t hashValue(const OnboardingRoute& route) {
  std::size_t seed = static_cast<std::size_t>(route.kind);
  const auto mix = [&seed](std::size_t value) {
    // The running seed is shifted into each step, so the order of the values matters: the same two
    // pins swapped normally give another hash.
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  };
  if (route.setup) {
    const auto& s = *route.setup;
    const std::hash<std::string_view> text;
    mix(text(s.serverURL));
    for (const auto& pin : s.spkiPins)
      mix(text(pin));
    mix(text(s.accountID));
    mix(text(s.secretKey.view()));
    // A missing ticket mixes in 0 and a present one its hash plus 1, so a ticket that happens to
    // hash to 0 still differs from none.
    mix(s.ticket ? text(s.ticket->view()) + 1 : 0);
  }
  return seed;
}

// ---- ChoiceButton ----

namespace {
constexpr int kPadding = 14;
constexpr int kIconFrame = 36;
constexpr int kChevron = 18;

// The width left for text after both paddings, the icon, the chevron and the two gaps of 14: 480
// gives 480 - 28 - 36 - 14 - 14 - 18 = 370. Below a width of 150 it stays at 40, so wrapping never
// gets a zero or negative width. Measuring and painting both use it, which makes their line breaks
// agree.
int detailWidth(int width) {
  return std::max(40, width - 2 * kPadding - kIconFrame - 14 - 14 - kChevron);
}
}  // namespace

ChoiceButton::ChoiceButton(const QString& title, std::string_view systemImage,
                           const QString& detail, QWidget* parent)
    : QAbstractButton(parent),
      detail_(detail),
      symbol_(QString::fromUtf8(systemImage.data(), static_cast<qsizetype>(systemImage.size()))) {
  setText(title);
  // The detail is only painted and isn't part of text(), so the accessible name has to carry it.
  setAccessibleName(title + ", " + detail);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Makes layouts ask heightForWidth(), since a narrower button wraps its detail onto more lines
  // and needs more height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int ChoiceButton::heightForWidth(int width) const {
  const QFontMetrics title(styleFont(NBFont::bodyStrong));
  const QFontMetrics detail(styleFont(NBFont::subhead));
  // The 10000 is just a height the text won't reach, so that the wrapped text is measured in full.
  const QRect wrapped =
      detail.boundingRect(QRect(0, 0, detailWidth(width), 10000), Qt::TextWordWrap, detail_);
  // The icon sets the least height. With a title of 18 and a detail of 12 the text needs 33, so
  // the icon's 36 counts and the result is 64; with 20 and 32 it is 28 + 55 = 83.
  return 2 * kPadding + std::max(kIconFrame, title.height() + 3 + wrapped.height());
}

QSize ChoiceButton::sizeHint() const {
  return {480, heightForWidth(480)};
}

QSize ChoiceButton::minimumSizeHint() const {
  return {240, heightForWidth(240)};
}

// Paints everything itself, from the same fonts, gap of 3 and detailWidth() that heightForWidth()
// measures with. A change to one of them must be made in both places, or the text would be cut off
// or sit unevenly.
void ChoiceButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Colors colors = Colors::of(this);
  QPainterPath background;
  background.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(background, colors(isDown() ? Role::Surface3 : Role::Surface2));
  if (hasFocus()) {
    QColor ring = colors(Role::Primary);
    ring.setAlphaF(0.55);
    painter.setPen(QPen(ring, 2));
    // The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the whole ring
    // inside the button; the radius shrinks by 1 to match.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
  }
  const QFont titleFont = styleFont(NBFont::bodyStrong);
  const QFont detailFont = styleFont(NBFont::subhead);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics detailMetrics(detailFont);
  const int textX = kPadding + kIconFrame + 14;
  const int width = detailWidth(this->width());
  const QRect wrapped =
      detailMetrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, detail_);
  const int textHeight = titleMetrics.height() + 3 + wrapped.height();
  // Centres the title and detail as one block: a height of 83 with 55 of text starts at 14.
  const int top = (height() - textHeight) / 2;

  painter.setFont(iconFont(24));
  painter.setPen(colors(Role::Primary));
  painter.drawText(QRect(kPadding, 0, kIconFrame, height()), Qt::AlignCenter,
                   ligature(symbol_.toStdString()));
  painter.setFont(titleFont);
  painter.setPen(colors(Role::Text));
  painter.drawText(QRect(textX, top, width, titleMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
  painter.setFont(detailFont);
  painter.setPen(colors(Role::Text2));
  painter.drawText(QRect(textX, top + titleMetrics.height() + 3, width, wrapped.height()),
                   Qt::TextWordWrap | Qt::AlignLeft, detail_);
  painter.setFont(iconFont(kChevron));
  painter.setPen(colors(Role::Text3));
  painter.drawText(QRect(this->width() - kPadding - kChevron, 0, kChevron, height()),
                   Qt::AlignCenter, ligature("chevron.right"));
}

// ---- the welcome page ----

namespace {

class WelcomePage : public NavPage {
 public:
  explicit WelcomePage(OnboardingView* stack) {
    auto* columnWidget = scrollingColumn(this, 560, {20, 20, 20, 20});
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    header->setContentsMargins(0, 0, 0, 8);
    header->addWidget(new NBMark(48, columnWidget));
    header->addWidget(new Text(tr("Welcome to Nimbrale"), NBFont::display, Role::Text));
    header->addWidget(
        (new Text(tr("Your passwords, end-to-end encrypted on your own server."), Role::Text2))
            ->wrapping());
    column->addLayout(header);
    column->addWidget(new Text(tr("New to Nimbrale"), NBFont::headline, Role::Text));
    // Builds one choice and adds it to the column at once, so the order of the calls below is the
    // order on the page. It captures by reference and must not outlive the constructor; the click
    // action is moved into the connection.
    const auto choice = [&](const QString& title, std::string_view symbol, const QString& detail,
                            const char* identifier, std::function<void()> action) {
      auto* button = identified(new ChoiceButton(title, symbol, detail), identifier);
      connect(button, &QAbstractButton::clicked, this, std::move(action));
      column->addWidget(button);
    };
    using Kind = OnboardingRoute::Kind;
    choice(tr("Create a new account"), "person.badge.plus",
           tr("You need your server's address and the setup code from its .env file."),
           "chooseCreate", [stack] { stack->push(OnboardingRoute::of(Kind::create)); });
    auto* already =
        new Text(tr("Already use Nimbrale on another device"), NBFont::headline, Role::Text);
    already->setContentsMargins(0, 8, 0, 0);
    column->addWidget(already);
    choice(tr("Use my phone"), "iphone.gen3",
           tr("Show a code here and scan it with Nimbrale on your signed-in phone."), "chooseJoin",
           [stack] { stack->push(OnboardingRoute::of(Kind::joinWithPhone)); });
    choice(tr("Open Emergency Kit\u2026"), "doc.viewfinder",
           tr("Read the setup QR code from your Emergency Kit PDF or a photo of it."), "chooseKit",
           [stack] { stack->openKit(); });
    choice(tr("Paste setup code"), "doc.on.clipboard",
           tr("Paste a code that starts with nimbrale://setup."), "choosePaste",
           [stack] { stack->push(OnboardingRoute::of(Kind::paste)); });
    auto* manual = identified(new PlainButton(tr("Enter server and Secret Key manually"),
                                              NBFont::footnote, Role::Primary),
                              "signInExisting");
    manual->setContentsMargins(0, 4, 0, 0);
    connect(manual, &QAbstractButton::clicked, this,
            [stack] { stack->push(OnboardingRoute::of(Kind::manual)); });
    column->addWidget(manual, 0, Qt::AlignLeft);
    column->addStretch(1);
  }
};

// Until the sync screens give theirs.
class ManualSignInStandIn : public NavPage {
 public:
  ManualSignInStandIn() : NavPage(tr("Sign in")) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new EmptyState("key", tr("Sign in"),
                                     tr("Enter your server, email, master password and Secret "
                                        "Key.")));
  }
};

}  // namespace

// ---- OnboardingView ----

OnboardingView::OnboardingView(ScreenContext context, QWidget* parent)
    : NavStack(new WelcomePage(this), parent), context_(std::move(context)) {
  connect(this, &NavStack::changed, this, &OnboardingView::trimPath);
}

void OnboardingView::push(OnboardingRoute route) {
  path_.push_back(route);
  NavStack::push(build(route));
}

void OnboardingView::trimPath() {
  // Back pops pages; the path follows.
  const auto pushed = static_cast<std::size_t>(std::max(0, depth() - 1));
  if (path_.size() > pushed) path_.resize(pushed);
}

NavPage* OnboardingView::build(const OnboardingRoute& route) {
  using Kind = OnboardingRoute::Kind;
  QPointer<OnboardingView> self(this);
  // Holds a QPointer because a page may call back after a wait, when this view may be gone; the
  // setup is then dropped.
  const auto onParsed = [self](SetupInfo setup) {
    if (self) self->push(OnboardingRoute::signIn(std::move(setup)));
  };
  switch (route.kind) {
    case Kind::create:
      return new CreateAccountView(context_);
    case Kind::scan:
      return new ScanSetupView(context_, onParsed);
    case Kind::paste:
      return new PasteSetupCodeView(context_, onParsed);
    case Kind::manual:
      // The context may supply its own page for manual sign-in; the placeholder is used when it
      // doesn't.
      return context_.manualSignIn ? context_.manualSignIn() : new ManualSignInStandIn;
    case Kind::joinWithPhone:
      return new JoinWithPhoneView(context_);
    case Kind::signIn:
      // A signIn route must carry a setup, since it is dereferenced here without a check. The
      // calls in this code create such routes through OnboardingRoute::signIn(), which takes one.
      return new SetupSignInView(context_, *route.setup);
  }
  return new NavPage;
}

void OnboardingView::openKit() {
  // One file dialog at a time. readKit() clears the flag on cancel as well, so the choice can be
  // used again.
  if (readingKit_) return;
  readingKit_ = true;
  detach(readKit(this, context_));
}

Task<void> OnboardingView::readKit(QPointer<OnboardingView> self, ScreenContext context) {
  auto setup = co_await chooseKitFile(context, self);
  if (!self) co_return;
  self->readingKit_ = false;
  // Nothing: cancelled, or the model has said what it found.
  if (setup) self->push(OnboardingRoute::signIn(std::move(*setup)));
}

}  // namespace nb_screens
