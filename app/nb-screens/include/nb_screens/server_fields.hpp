// The server address and certificate pin fields that the create-account form embeds. The sync
// screens give the full ones (with the pin fetcher); the stand-in here has the three fields.
#pragma once

#include <QObject>
#include <QString>

namespace nb_design {
class FormView;
class FormSection;
class NBTextField;
}  // namespace nb_design

namespace nb_screens {

class ServerFields : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Adds the server section (and, for https, the pins section) to the form, where it stands.
  virtual void addSections(nb_design::FormView* form) = 0;
  virtual QString url() const = 0;
  virtual void setURL(const QString& url) = 0;
  virtual QString primaryPin() const = 0;
  virtual QString backupPin() const = 0;
  // Shown or hidden with the form's "Sync with my server".
  virtual void setShown(bool shown) = 0;

 Q_SIGNALS:
  void edited();
};

class StandInServerFields : public ServerFields {
 public:
  explicit StandInServerFields(QObject* parent = nullptr);
  void addSections(nb_design::FormView* form) override;
  QString url() const override;
  void setURL(const QString& url) override;
  QString primaryPin() const override;
  QString backupPin() const override;
  void setShown(bool shown) override;

 private:
  void refresh();
  nb_design::FormSection* server_ = nullptr;
  nb_design::FormSection* pins_ = nullptr;
  nb_design::NBTextField* url_;
  nb_design::NBTextField* primary_;
  nb_design::NBTextField* backup_;
  bool shown_ = true;
};

}  // namespace nb_screens
