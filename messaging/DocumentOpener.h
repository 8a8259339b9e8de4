#pragma once
// How the messaging windows open a document: the document entry window in the program, a
// recorder in tests.

#include <functional>

namespace Messaging
{
void setDocumentOpener(std::function<void(int eid)> opener);
void openDocument(int eid);
} // namespace Messaging
