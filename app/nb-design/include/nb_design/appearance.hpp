// The system's appearance and motion preference, read from the desktop's settings portal: the
// colour scheme ("org.freedesktop.appearance" "color-scheme"), followed by SettingChanged, and
// reduce motion (GNOME's "enable-animations" off, or KDE's "AnimationDurationFactor" 0). Where
// no portal answers, the scheme comes from the platform palette's lightness and motion stays on.
// And the window roots: the window's tint, default font and scheme, rebuilt on a theme change.
#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QWidget>

#include "nb_design/theme.hpp"

class QVBoxLayout;

namespace nb_design {

class SettingsPortal : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* service = "org.freedesktop.portal.Desktop";
  static constexpr const char* path = "/org/freedesktop/portal/desktop";
  static constexpr const char* interface = "org.freedesktop.portal.Settings";

  // Asks at once, without blocking; `ready` comes when every answer (or failure) is in.
  explicit SettingsPortal(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);

  // The scheme the desktop prefers; nothing without a portal or without a preference.
  std::optional<Scheme> colorScheme() const { return colorScheme_; }
  bool reduceMotion() const { return gnomeAnimationsOff_ || kdeAnimationsOff_; }
  bool isReady() const { return pending_ == 0; }

 Q_SIGNALS:
  void ready();
  void changed();

 private Q_SLOTS:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& ns, const QString& key);
  bool apply(const QString& ns, const QString& key, const QVariant& value);
  QDBusConnection bus_;
  std::optional<Scheme> colorScheme_;
  bool gnomeAnimationsOff_ = false;
  bool kdeAnimationsOff_ = false;
  int pending_ = 0;
};

// The scheme of a window: forced by the stored appearance, else the desktop's, else the platform
// palette's lightness.
Scheme resolveScheme(NBAppearance stored, std::optional<Scheme> desktop, const QPalette& platform);

// The root of a window: sets the palette of the scheme with the theme's Primary as tint and the
// body font, and builds its content from `build`; rebuild() makes the content anew (a theme
// change), setScheme() only recolours it.
class WindowRoot : public QWidget {
 public:
  WindowRoot(std::function<QWidget*()> build, QWidget* parent = nullptr);
  void rebuild();
  void setScheme(Scheme scheme);
  Scheme scheme() const { return scheme_; }
  QWidget* content() const { return content_; }

 private:
  void applyPalette();
  std::function<QWidget*()> build_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  Scheme scheme_ = Scheme::light;
  NBColorTheme theme_ = NBColorTheme::spruce;
};

}  // namespace nb_design
