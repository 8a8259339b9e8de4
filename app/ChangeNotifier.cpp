/*
 * Holds the one shared ChangeNotifier, created on first use.
 */
#include "ChangeNotifier.h"

ChangeNotifier &ChangeNotifier::instance()
{
    static ChangeNotifier notifier;
    return notifier;
}
