/*
 * Builds the bar around a sheet's content and paints a clickable navigation row. frameSheet stacks
 * the title bar over the content and returns the Cancel button, or null when none was asked for.
 * NavRow leaves clicks, keyboard and enabled state to QAbstractButton and draws itself: setValue
 * stores a text and requests a repaint, and paintEvent places symbol, title, value and chevron
 * from the current width.
 */
#include "frame.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/text.hpp"
#include "nb_design/typography.hpp"

namespace nb_sync_screens::detail {

using nb_design::Role;

nb_design::NBButton* frameSheet(nb_design::Sheet* sheet, const QString& title, QWidget* content,
                                bool cancel) {
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(sheet);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  nb_design::NBButton* button = nullptr;
  if (cancel) {
    button = nb_design::identified(
        new nb_design::NBButton("Cancel", nb_design::NBButton::Kind::quiet, false, bar), "cancel",
        "Cancel");
    QObject::connect(button, &QAbstractButton::clicked, sheet, &QDialog::reject);
  }
  auto* heading = new nb_design::Text(title, nb_design::NBFont::headline, Role::Text, bar);
  heading->setAlignment(Qt::AlignCenter);
  // The title stays centred: a spacer as wide as the button balances it.
  auto* balance = new QWidget(bar);
  // The button has not been laid out yet, so its hint stands in for its width. Without Cancel
  // there is nothing to balance and no width is fixed.
  if (button) balance->setFixedWidth(button->sizeHint().width());
  if (button) row->addWidget(button);
  row->addWidget(heading, 1);
  row->addWidget(balance);
  layout->addWidget(bar);
  layout->addWidget(content, 1);
  sheet->setWindowTitle(title);
  return button;
}

NavRow::NavRow(std::string_view symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(QString::fromUtf8(symbol.data(), symbol.size())) {
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavRow::setValue(const QString& value) {
  value_ = value;
  // The accessible name is already the title, so the value goes into the description, where
  // assistive tools can still find it.
  setAccessibleDescription(value);
  update();
}

QSize NavRow::sizeHint() const {
  // A font height of 24 gives 24 + 16 = 40; small fonts stop at 36.
  return {240, std::max(36, fontMetrics().height() + 16)};
}

void NavRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto colors = nb_design::Colors::of(this);
  if (!isEnabled()) painter.setOpacity(nb_design::NBButton::kDisabledOpacity);
  if (isDown()) painter.fillRect(rect(), colors(Role::Surface2));
  int x = 0;
  if (!symbol_.isEmpty()) {
    painter.setFont(nb_design::iconFont(18));
    painter.setPen(colors(Role::Primary));
    painter.drawText(QRect(x, 0, 20, height()), Qt::AlignCenter,
                     nb_design::ligature(symbol_.toStdString()));
    x += 30;
  }
  painter.setFont(font());
  painter.setPen(colors(Role::Text));
  const int chevron = 16;
  const QFontMetrics metrics(font());
  // The value may take at most half of what the symbol leaves. At width 240 with a symbol, x is 30
  // and the cap 105; an advance of 60 gives valueWidth 62, a title box from 30 to 150 and a value
  // box from 154 to 216, clear of the chevron at 224.
  const int valueWidth =
      // The advance is rounded: a little room more, or the value is elided for nothing.
      value_.isEmpty() ? 0 : std::min(metrics.horizontalAdvance(value_) + 2, (width() - x) / 2);
  const QRect titleBox(x, 0, width() - x - chevron - valueWidth - 12, height());
  painter.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text(), Qt::ElideRight, titleBox.width()));
  if (!value_.isEmpty()) {
    painter.setPen(colors(Role::Text2));
    painter.drawText(QRect(width() - chevron - 8 - valueWidth, 0, valueWidth, height()),
                     Qt::AlignVCenter | Qt::AlignRight,
                     metrics.elidedText(value_, Qt::ElideMiddle, valueWidth));
  }
  painter.setFont(nb_design::iconFont(16));
  painter.setPen(colors(Role::Text3));
  painter.drawText(QRect(width() - chevron, 0, chevron, height()), Qt::AlignCenter,
                   nb_design::ligature("chevron.right"));
  if (hasFocus()) {
    painter.setPen(QPen(colors(Role::Primary), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline, so the 1 pixel inset keeps the whole stroke
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

}  // namespace nb_sync_screens::detail
