// The first-run screen: a navigation stack whose root is the welcome page with every way to
// start, each pushing one route; and the reading of an Emergency Kit file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QPointer>

#include "nb_design/form.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_screens {

struct OnboardingRoute {
  enum class Kind : std::uint8_t { create, scan, paste, manual, joinWithPhone, signIn };
  Kind kind = Kind::create;
  std::optional<SetupInfo> setup;  // signIn only

  static OnboardingRoute of(Kind kind) { return {kind, std::nullopt}; }
  static OnboardingRoute signIn(SetupInfo setup) { return {Kind::signIn, std::move(setup)}; }
  // The same case and, for signIn, equal setups in all five fields.
  friend bool operator==(const OnboardingRoute&, const OnboardingRoute&) = default;
};
// The case's position, then (signIn) every field of the setup.
std::size_t hashValue(const OnboardingRoute& route);

// A large row: a symbol, a title over a detail that wraps, and a chevron; the whole row clicks.
class ChoiceButton : public QAbstractButton {
 public:
  ChoiceButton(const QString& title, std::string_view systemImage, const QString& detail,
               QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString detail_;
  QString symbol_;
};

class OnboardingView : public nb_design::NavStack {
 public:
  explicit OnboardingView(ScreenContext context, QWidget* parent = nullptr);
  // The routes pushed, oldest first; empty on the welcome page.
  const std::vector<OnboardingRoute>& path() const { return path_; }
  void push(OnboardingRoute route);
  // "Open Emergency Kit…": choose a file and read its setup code.
  void openKit();
  bool readingKit() const { return readingKit_; }

 private:
  static Task<void> readKit(QPointer<OnboardingView> self, ScreenContext context);
  nb_design::NavPage* build(const OnboardingRoute& route);
  void trimPath();
  ScreenContext context_;
  std::vector<OnboardingRoute> path_;
  bool readingKit_ = false;
};

}  // namespace nb_screens
