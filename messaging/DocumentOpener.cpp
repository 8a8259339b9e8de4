/*
 * Holds one process-wide opener in a static; openDocument ignores calls made before one is set and
 * document ids below one.
 */
#include "DocumentOpener.h"

namespace
{
std::function<void(int)> &opener()
{
    static std::function<void(int)> f;
    return f;
}
} // namespace

namespace Messaging
{
void setDocumentOpener(std::function<void(int eid)> f)
{
    opener() = std::move(f);
}

void openDocument(int eid)
{
    if (opener() && eid > 0)
        opener()(eid);
}
} // namespace Messaging
