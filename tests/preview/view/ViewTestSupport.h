#pragma once
// Documents and input for the view tests: pages whose marks can be found
// again on screen or on a printed sheet, and mouse, key and wheel input
// delivered the way the window system delivers it.

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "preview/Preview.h"

namespace kavel::preview::test {

// A Letter document (mmHiMetric) of `n` pages; page i carries a filled
// black square of 10 mm whose left edge is at i x 15 mm from the left,
// 20 mm from the top, so its number reads back from any picture of it.
void MakeMarkedPages(TPrintPreview& doc, int32_t n);
// The number of the page shown in `image` (its sheet filling the whole
// image), read from the square's position; 0 when there is none.
int32_t ReadMark(const QImage& image);
// The page numbers of the document in order, read from the page pictures.
std::vector<int32_t> PageOrder(TPrintPreview& doc);

void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier);
void MoveTo(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::LeftButton);
void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier);
void Click(QWidget* w, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier);
void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier);
void Wheel(QWidget* w, QPoint p, int delta, Qt::KeyboardModifiers m = Qt::NoModifier);
// The widget as it shows on screen now (painted at once).
QImage Grab(QWidget* w);

}  // namespace kavel::preview::test
