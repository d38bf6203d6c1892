// Layout pieces the screens share: the scrolling centred column of the full-window screens
// (welcome, unlock) and the row that holds a button at its leading edge.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QMargins>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace nb_screens {

// A page on the window's Bg that scrolls, its content in one column of at most maxWidth,
// centred; the column is returned, inside `owner`, the margins lying around it in the page.
inline QWidget* scrollingColumn(QWidget* owner, int maxWidth, QMargins margins) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(owner);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  page->setAutoFillBackground(true);  // the Bg of the window's palette
  scroll->setWidget(page);
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(margins);
  auto* column = new QWidget(page);
  column->setMaximumWidth(maxWidth);
  centre->addWidget(column);
  return column;
}

// A row holding the widget (a button of the form's default look) at its leading edge.
inline QWidget* leading(QWidget* widget) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(widget);
  layout->addStretch(1);
  return row;
}

}  // namespace nb_screens
