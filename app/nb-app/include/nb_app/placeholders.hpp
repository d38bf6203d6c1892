// The windows' contents until the screens of the design system arrive: the root of the main
// window (storage problem, account creation with the Emergency Kit, unlock, the item list) and
// the Settings window (lock, auto-lock, system authentication, Browsers). Plain widgets over
// AppModel; every action goes through the model.
#pragma once

#include <QWidget>

#ifndef Q_MOC_RUN
#include "nb_app/app_model.hpp"
#endif

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedLayout;

namespace nb_app {

// Shows what the model's state asks for, and switches when it changes.
class RootView : public QWidget {
  Q_OBJECT

 public:
  explicit RootView(AppModel& model, QWidget* parent = nullptr);

  enum class Page { storageError, createAccount, unlock, items };
  Page page() const { return page_; }

 private:
  void follow();
  AppModel& model_;
  QStackedLayout* stack_;
  Page page_ = Page::unlock;
};

class CreateAccountView : public QWidget {
  Q_OBJECT

 public:
  explicit CreateAccountView(AppModel& model, QWidget* parent = nullptr);
  // The Secret Key shown once the account exists (empty before).
  QString secretKey() const;
  // The kit is on the screen: the view stays until the user continues.
  bool showsKit() const { return secretKey_.has_value() && !continued_; }

 Q_SIGNALS:
  void continued();

 private:
  Task<void> create();
  Task<void> saveKit();
  AppModel& model_;
  QLineEdit* password_;
  QLineEdit* repeat_;
  QLabel* message_;
  QLabel* key_;
  QWidget* form_;
  QWidget* done_;
  std::optional<SecretString> secretKey_;
  bool continued_ = false;
};

class UnlockView : public QWidget {
  Q_OBJECT

 public:
  explicit UnlockView(AppModel& model, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Task<void> unlock();
  void offerBiometrics();
  AppModel& model_;
  QLineEdit* password_;
  QLineEdit* secretKey_;
  QLabel* message_;
};

class ItemListView : public QWidget {
  Q_OBJECT

 public:
  explicit ItemListView(AppModel& model, QWidget* parent = nullptr);

 private:
  void fill();
  AppModel& model_;
  QListWidget* list_;
};

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};

// The Settings window's one instance, made on first use.
QWidget* settingsWindow(AppModel& model);

}  // namespace nb_app
