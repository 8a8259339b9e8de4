#pragma once
// The changes the viewer makes to a page, made the same way whatever the page's format, and fast
// on the large black-and-white pages a scanner gives: a black-and-white page is turned and made
// grey from its bits, never through a full-colour copy of itself.

#include <QImage>

namespace PageEdits
{

// Turned a quarter (clockwise or not); the resolutions of the two axes change places. A
// black-and-white page stays black and white with its colour table.
QImage rotated90(const QImage &image, bool clockwise);
// Turned half round.
QImage rotated180(const QImage &image);
// Turned by whole degrees without smoothing, the corners white; a black-and-white page stays
// black and white.
QImage rotatedDegrees(const QImage &image, int counterClockwise);
// In shades of grey (8 bits), with the page's resolution.
QImage toGrey(const QImage &image);

} // namespace PageEdits
