#pragma once
// One place where a window that changed shared data says so; every open window that shows
// such data listens and re-reads.

#include <QObject>

class ChangeNotifier : public QObject
{
    Q_OBJECT
public:
    static ChangeNotifier &instance();

signals:
    void documentsChanged();
    void personsChanged();
    void companiesChanged();
    void lookupsChanged();
    void usersChanged();
};
