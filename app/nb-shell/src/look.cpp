#include "nb_shell/look.hpp"

#include <filesystem>

#include <QApplication>
#include <QFileSystemWatcher>

#include "nb_design/appearance.hpp"
#include "nb_design/environment.hpp"

namespace nb_shell {

namespace {

constexpr const char* kAppearanceKey = "appearance";
constexpr const char* kColorThemeKey = "colorTheme";

}  // namespace

Look::Look(std::shared_ptr<nb_kit::Defaults> standard, std::shared_ptr<nb_kit::Defaults> shared,
           nb_design::SettingsPortal* portal, QPalette platform, QObject* parent)
    : QObject(parent),
      standard_(std::move(standard)),
      shared_(std::move(shared)),
      portal_(portal),
      platform_(std::move(platform)) {
  // The components ask for the theme at every paint: they get the value read last, not a file.
  nb_design::env().setThemeSource([self = QPointer<Look>(this)]() -> std::optional<std::string> {
    if (!self) return std::nullopt;
    return std::string(nb_design::rawValue(self->theme_));
  });
  theme_ = nb_design::colorTheme(shared_->string(kColorThemeKey).value_or(""))
               .value_or(nb_design::NBColorTheme::spruce);
  scheme_ = resolve();
  if (portal_) {
    const auto follow = [this] {
      nb_design::env().setReduceMotion(portal_->reduceMotion());
      reread();
    };
    connect(portal_, &nb_design::SettingsPortal::changed, this, follow);
    connect(portal_, &nb_design::SettingsPortal::ready, this, follow);
  }
  applyToApplication();
}

nb_design::Scheme Look::resolve() const {
  const auto stored = nb_design::appearance(standard_->string(kAppearanceKey).value_or("system"));
  return nb_design::resolveScheme(stored.value_or(nb_design::NBAppearance::system),
                                  portal_ ? portal_->colorScheme() : std::nullopt, platform_);
}

void Look::applyToApplication() {
  QApplication::setPalette(nb_design::palette(theme_, scheme_));
}

void Look::follow(nb_design::WindowRoot* root) {
  std::erase_if(roots_, [](const auto& r) { return r.isNull(); });
  roots_.emplace_back(root);
  root->setScheme(scheme_);
}

void Look::reread() {
  const auto theme = nb_design::colorTheme(shared_->string(kColorThemeKey).value_or(""))
                         .value_or(nb_design::NBColorTheme::spruce);
  const auto scheme = resolve();
  const bool themeMoved = theme != theme_;
  const bool schemeMoved = scheme != scheme_;
  if (!themeMoved && !schemeMoved) return;
  theme_ = theme;
  scheme_ = scheme;
  applyToApplication();
  std::erase_if(roots_, [](const auto& r) { return r.isNull(); });
  // A copy: a rebuild may make or drop roots.
  const auto roots = roots_;
  for (const auto& root : roots) {
    if (!root) continue;
    root->setScheme(scheme_);
    if (themeMoved) root->rebuild();
  }
  if (themeMoved) Q_EMIT themeChanged();
  if (schemeMoved) Q_EMIT schemeChanged();
}

void Look::watchFiles() {
  if (!watcher_) {
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &Look::reread);
  }
  // The folders: each file is replaced whole, which a watch on the file itself would lose. On a
  // fresh home the folder comes with the first setting written; it is made now so that the
  // watch sees that one too.
  for (const auto& defaults : {standard_, shared_}) {
    if (auto* file = dynamic_cast<nb_kit::FileDefaults*>(defaults.get())) {
      const std::filesystem::path folder = file->file().parent_path();
      std::error_code ec;
      if (std::filesystem::create_directories(folder, ec)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
      }
      watcher_->addPath(QString::fromStdString(folder.string()));
    }
  }
}

}  // namespace nb_shell
