/*
 * Provides the server address field and two certificate pin fields, placed by addSections() into
 * two form sections. Each edit first updates which sections show and then emits edited(), so a
 * listener finds the visibility already settled. Setting the address from code takes the same path
 * when it changes the text.
 */
#include "nb_screens/server_fields.hpp"

#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"

namespace nb_screens {

using namespace nb_design;

StandInServerFields::StandInServerFields(QObject* parent) : ServerFields(parent) {
  url_ = identified(new NBTextField, "serverURL", tr("Server URL"));
  url_->setPlaceholderText(QStringLiteral("https://sync.example.com"));
  primary_ = identified(new NBTextField, "primaryPin", tr("Primary pin"));
  primary_->setMono(true);
  backup_ = identified(new NBTextField, "backupPin", tr("Backup pin"));
  backup_->setMono(true);
  for (auto* field : {url_, primary_, backup_}) {
    connect(field, &QLineEdit::textChanged, this, [this] {
      refresh();
      Q_EMIT edited();
    });
  }
}

void StandInServerFields::addSections(FormView* form) {
  server_ = form->addSection(tr("Server"));
  server_->addRow(url_);
  pins_ = form->addSection(tr("Certificate pins"));
  pins_->addRow(primary_);
  pins_->addRow(backup_);
  refresh();
}

QString StandInServerFields::url() const {
  return url_->text();
}
void StandInServerFields::setURL(const QString& url) {
  url_->setText(url);
}
QString StandInServerFields::primaryPin() const {
  return primary_->text();
}
QString StandInServerFields::backupPin() const {
  return backup_->text();
}

void StandInServerFields::setShown(bool shown) {
  shown_ = shown;
  refresh();
}

void StandInServerFields::refresh() {
  // The fields exist before their sections do, so an edit or setShown() ahead of addSections()
  // just keeps its value; addSections() then applies it.
  if (!server_) return;
  server_->setVisible(shown_);
  // Pins show for an https address alone, ignoring case and surrounding spaces. Hiding them
  // doesn't clear them: primaryPin() and backupPin() still return their text.
  pins_->setVisible(shown_ && url_->text().trimmed().startsWith("https://", Qt::CaseInsensitive));
}

}  // namespace nb_screens
