/*
 * Turns the app model and a Screens bundle into the narrower contexts that the export, import and
 * device screens take, and supplies factories for widgets that other code places. The context
 * functions copy out the vault pointer and wrap model calls in callbacks, which hold the model
 * weakly where they need it. The factories capture the model by reference instead, so it must
 * outlive them. ImportExportSection builds its contexts when a row is clicked and hands the new
 * view to its push callback.
 */
#include <QVBoxLayout>

#include "frame.hpp"
#include "nb_design/text.hpp"
#include "nb_sync_screens/app_screens.hpp"

namespace nb_sync_screens {

namespace {

// A coroutine may report an error long after its screen opened, so the sink holds the model
// through QPointer. Once the model is gone, the message is dropped.
std::function<void(std::string)> errorSink(nb_app::AppModel& model) {
  return [model = QPointer(&model)](std::string message) {
    if (model) model->setErrorMessage(std::move(message));
  };
}

}  // namespace

ExportContext exportContext(nb_app::AppModel& model, const Screens& screens) {
  // The two trailing empty functions are the clock and the folder maker. ExportView's constructor
  // replaces empty ones with the real defaults.
  return {model.vaultPointer(),
          [authority = screens.authority](std::string reason) {
            return authority ? nb_app::AppModel::authenticate(std::move(reason), *authority)
                             : nb_app::AppModel::authenticate(std::move(reason));
          },
          errorSink(model),
          screens.saveDialog,
          {},
          {}};
}

ImportContext importContext(nb_app::AppModel& model, const Screens& screens) {
  return {model.vaultPointer(), errorSink(model), model.importCompletionHandler(),
          [model = QPointer(&model)] { return model && model->sync().isLoggedIn(); },
          screens.importChooser};
}

DevicesContext devicesContext(nb_app::AppModel& model, const Screens& screens) {
  return {model.vaultPointer(), &model.sync(), errorSink(model), screens.addDevice,
          screens.scanComputer};
}

ImportExportSection::ImportExportSection(nb_app::AppModel& model, Screens screens, Push push,
                                         QWidget* parent)
    : QWidget(parent), model_(model), screens_(std::move(screens)), push_(std::move(push)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  section_ = new nb_design::FormSection("Import & export", this);
  layout->addWidget(section_);
  section_->setFooter(
      "Import from 1Password (.1pux or CSV), another app's CSV, or a Nimbrale backup.");
  auto* importRow = nb_design::identified(
      new detail::NavRow("square.and.arrow.down", "Import items"), "importItems", "Import items");
  auto* exportRow = new detail::NavRow("square.and.arrow.up", "Export encrypted backup");
  exportRow->setAccessibleName("Export encrypted backup");
  section_->addRow(importRow);
  section_->addRow(exportRow);
  connect(importRow, &QAbstractButton::clicked, this,
          [this] { push_(new ImportView(importContext(model_, screens_))); });
  connect(exportRow, &QAbstractButton::clicked, this,
          [this] { push_(new ExportView(exportContext(model_, screens_))); });
  // Disabling the section disables both rows with it. The signal reports changes only, so follow
  // also runs once by hand to pick up the present lock state.
  const auto follow = [this] { section_->setEnabled(!model_.isLocked()); };
  connect(&model_, &nb_app::AppModel::isLockedChanged, this, follow);
  follow();
}

SectionBuilder syncSectionBuilder(Screens screens) {
  // The builder may be called more than once, so the captured screens are copied into each section
  // and not moved out.
  return [screens = std::move(screens)](nb_app::AppModel& model, const Push& push) -> QWidget* {
    return new SyncSettingsSection(model, screens, push);
  };
}

SectionBuilder importExportSectionBuilder(Screens screens) {
  return [screens = std::move(screens)](nb_app::AppModel& model, const Push& push) -> QWidget* {
    return new ImportExportSection(model, screens, push);
  };
}

std::function<QWidget*()> statusFooterMaker(nb_app::AppModel& model) {
  return [&model] { return new SyncStatusFooter(model.sync()); };
}

std::function<void(QWidget* root)> syncAlertsAttacher(nb_app::AppModel& model) {
  return [&model](QWidget* root) { new SyncAlerts(root, model); };
}

std::function<nb_screens::ServerFields*(QWidget* parent)> serverFieldsMaker(
    nb_app::AppModel& model, PinFetchView::Fetch fetch) {
  return [&model, fetch = std::move(fetch)](QWidget* parent) -> nb_screens::ServerFields* {
    // The vault pointer is read when the fields are made, so it is the model's vault at that
    // moment.
    return new ServerFields(model.vaultPointer(), parent, fetch);
  };
}

std::function<nb_design::NavPage*()> manualSignInMaker(nb_app::AppModel& model, Screens screens) {
  return [&model, screens = std::move(screens)] { return new NewDeviceSignInView(model, screens); };
}

}  // namespace nb_sync_screens
