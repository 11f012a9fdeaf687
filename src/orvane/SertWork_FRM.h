#pragma once
// The root-certificate window: created hidden at start-up, shown by the main window's
// "Корневые сертификаты" command. Closing it only hides it.
#include <QWidget>

class TSertWorkFrm : public QWidget {
    Q_OBJECT
public:
    explicit TSertWorkFrm(QWidget *parent = nullptr);
};

extern TSertWorkFrm *SertWorkFrm;
