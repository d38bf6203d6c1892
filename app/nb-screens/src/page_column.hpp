// The layout of the full-window screens (welcome, unlock): a page on the window's Bg that
// scrolls, its content in one column of at most a given width, centred.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QMargins>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace nb_screens {

// The column, inside `owner`; the margins lie around it in the page.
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

}  // namespace nb_screens
