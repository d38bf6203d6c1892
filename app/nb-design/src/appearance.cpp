#include "nb_design/appearance.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVBoxLayout>

#include "nb_design/environment.hpp"
#include "nb_design/typography.hpp"

namespace nb_design {
namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeAnimations = QStringLiteral("enable-animations");
const QString kKde = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeFactor = QStringLiteral("AnimationDurationFactor");

// Older portals answer Read with the value in a second variant.
QVariant unwrap(QVariant value) {
  while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

SettingsPortal::SettingsPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // By path and interface, from whoever owns the portal's name now or later: matching on the
  // name would drop changes that come before its owner is looked up.
  bus_.connect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
               SLOT(settingChanged(QString, QString, QDBusVariant)));
  // QtDBus adds its match rule from its own thread, later; asking for it here too puts the rule
  // ahead of the reads, so that no change after the first answer is missed.
  auto match = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("AddMatch"));
  match << QStringLiteral("type='signal',interface='%1',member='SettingChanged',path='%2'")
               .arg(QLatin1String(interface), QLatin1String(path));
  bus_.asyncCall(match);
  read(kAppearance, kColorScheme);
  read(kGnome, kGnomeAnimations);
  read(kKde, kKdeFactor);
}

void SettingsPortal::read(const QString& ns, const QString& key) {
  auto message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
  message << ns << key;
  ++pending_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, 3000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, ns, key](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<QDBusVariant> reply = *call;
            call->deleteLater();
            const bool changedValue = reply.isValid() && apply(ns, key, reply.value().variant());
            --pending_;
            if (changedValue) Q_EMIT changed();
            if (pending_ == 0) Q_EMIT ready();
          });
}

bool SettingsPortal::apply(const QString& ns, const QString& key, const QVariant& raw) {
  const QVariant value = unwrap(raw);
  if (ns == kAppearance && key == kColorScheme) {
    std::optional<Scheme> scheme;
    switch (value.toUInt()) {
      case 1:
        scheme = Scheme::dark;
        break;
      case 2:
        scheme = Scheme::light;
        break;
      default:
        break;
    }
    if (scheme == colorScheme_) return false;
    colorScheme_ = scheme;
    return true;
  }
  if (ns == kGnome && key == kGnomeAnimations) {
    const bool off = !value.toBool();
    if (off == gnomeAnimationsOff_) return false;
    gnomeAnimationsOff_ = off;
    return true;
  }
  if (ns == kKde && key == kKdeFactor) {
    bool ok = false;
    const double factor = value.toDouble(&ok);
    const bool off = ok && factor == 0;
    if (off == kdeAnimationsOff_) return false;
    kdeAnimationsOff_ = off;
    return true;
  }
  return false;
}

void SettingsPortal::settingChanged(const QString& ns, const QString& key,
                                    const QDBusVariant& value) {
  if (apply(ns, key, value.variant())) Q_EMIT changed();
}

Scheme resolveScheme(NBAppearance stored, std::optional<Scheme> desktop, const QPalette& platform) {
  switch (stored) {
    case NBAppearance::light:
      return Scheme::light;
    case NBAppearance::dark:
      return Scheme::dark;
    case NBAppearance::system:
      break;
  }
  return desktop.value_or(schemeOf(platform));
}

WindowRoot::WindowRoot(std::function<QWidget*()> build, QWidget* parent)
    : QWidget(parent), build_(std::move(build)), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setAutoFillBackground(true);
  rebuild();
}

void WindowRoot::rebuild() {
  theme_ = env().theme();
  applyPalette();
  if (content_) {
    layout_->removeWidget(content_);
    delete content_;
    content_ = nullptr;
  }
  if (build_) {
    content_ = build_();
    content_->setParent(this);
    layout_->addWidget(content_);
    // Shown with the window otherwise: showing it now would lay it out at a size the window
    // never has.
    if (isVisible()) content_->show();
  }
}

void WindowRoot::setScheme(Scheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  applyPalette();
}

void WindowRoot::applyPalette() {
  setPalette(nb_design::palette(theme_, scheme_));
  setFont(styleFont(NBFont::body));
}

}  // namespace nb_design
