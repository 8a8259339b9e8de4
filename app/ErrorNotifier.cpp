/*
 * Holds the one shared ErrorNotifier, created the first time instance is called.
 */
#include "ErrorNotifier.h"

ErrorNotifier &ErrorNotifier::instance()
{
    static ErrorNotifier notifier;
    return notifier;
}
