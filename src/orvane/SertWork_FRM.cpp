/*
 * Defines the root-certificate window's global pointer and its constructor: a top-level window in
 * 8-point Tahoma, 809×581 at 96 DPI, scaled up to 1213×871 at 144.
 */
#include "orvane/SertWork_FRM.h"

#include <QGuiApplication>
#include <QScreen>

TSertWorkFrm *SertWorkFrm = nullptr;

TSertWorkFrm::TSertWorkFrm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SertWorkFrm"));
    setWindowTitle(QStringLiteral("Работа с корневыми сертификатами"));
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPointSize(8);
    setFont(formFont);
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    resize(809 * dpi / 96, 581 * dpi / 96);
}
