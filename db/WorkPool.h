#pragma once
// The program's own threads for background work: reads on connections of their own, file
// copies, page decoding and writing. Qt's global pool is left to Qt, whose painting waits on it
// (smooth scaling, image conversion): work that blocks on a server or a disk never sits there.

#include <QThreadPool>

namespace WorkPool
{
QThreadPool *instance();
} // namespace WorkPool
