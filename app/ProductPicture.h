#pragma once
// The product picture, drawn rather than shipped as a file.

#include <QPixmap>

QPixmap productPicture(int width);
