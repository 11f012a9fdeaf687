#pragma once
// The root-certificate window and its model: the certification authorities of the catalogue
// shipped beside the program, their root-certificate files, whether each is in one of the two
// trusted "Root" stores, and the installation of the missing ones into the machine's store.
#include "platform/capicom/Capicom.h"
#include "platform/mdb/MdbDataSet.h"
#include "support/qvCustomList.h"

#include <QDomElement>
#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class QDomDocument;
class QDomNode;
class QCheckBox;
class QDockWidget;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

using qv::capicom::ICertificate2;
using qv::capicom::IStore3;
using TCertificate2Ref = qv::IntfRef<ICertificate2>;
using TStore3Ref = qv::IntfRef<IStore3>;

class TCAInfo;
class TCertInfo;

// The authorities of the catalogue, with the two trusted root stores opened read-write.
class TCAList : public qv::TqvCustomList {
public:
    ~TCAList() override;

    // Whether a certificate equal to ACert's is in the machine's or the user's "Root" store.
    bool CertExist(TCertInfo *ACert);

    TCAInfo *Items(int Index) const;
    int Add(TCAInfo *Item);

    TStore3Ref FLMStore;
    TStore3Ref FCUStore;

protected:
    // Opens both stores; a failure ends the construction.
    void Create() override;
};

// The root-certificate files of one authority.
class TCertList : public qv::TqvCustomList {
public:
    TCertInfo *Items(int Index) const;
    int Add(TCertInfo *Item);
};

// One authority of the catalogue.
class TCAInfo : public qv::TObject {
public:
    explicit TCAInfo(TCAList *ACAList);
    ~TCAInfo() override;
    TCAInfo(const TCAInfo &) = delete;
    TCAInfo &operator=(const TCAInfo &) = delete;

    // Rebuilds the certificate list from the authority's folder, loading and searching each file.
    void LoadCerts();
    // True when there is no certificate file or one of them was not found.
    bool HasNoExist() const;
    // Adds each certificate that was not found to the machine's "Root" store and searches again.
    void InstallNoExit();

    const QString &Name() const { return FName; }
    void SetName(const QString &Value) { FName = Value; }
    std::int32_t ID() const { return FID; }
    void SetID(std::int32_t Value) { FID = Value; }
    const QString &Town() const { return FTown; }
    void SetTown(const QString &Value) { FTown = Value; }
    std::int32_t Status() const { return FStatus; }
    void SetStatus(std::int32_t Value) { FStatus = Value; }
    TCAList *CAList() const { return FCAList; }

    TCertList *FCertList = nullptr;

private:
    QString FTown;
    QString FName;
    std::int32_t FID = 0;
    std::int32_t FStatus = 0;
    TCAList *FCAList;
};

// One certificate file with its loaded certificate and whether a store holds an equal one.
class TCertInfo : public qv::TObject {
public:
    explicit TCertInfo(TCAInfo *ACAInfo);

    void LoadCert();
    void UpdateSertExits();

    const TCertificate2Ref &Sert() const { return FSert; }
    void SetSert(const TCertificate2Ref &Value) { FSert = Value; }
    const QString &FileName() const { return FFileName; }
    void SetFileName(const QString &Value) { FFileName = Value; }
    bool CertExist() const { return FCertExist; }
    void SetCertExist(bool Value) { FCertExist = Value; }
    TCAInfo *CAInfo() const { return FCAInfo; }

private:
    QString FFileName;
    TCertificate2Ref FSert;
    TCAInfo *FCAInfo;
    bool FCertExist = false;
};

// Equal serial number, subject, version, issuer and validity dates, compared in this order.
bool SameCertificate(ICertificate2 *A, ICertificate2 *B);

// The program folder with one trailing "/", and the catalogue below it.
QString RootCAProgramFolder();
QString CataloguePath();
// A node's attribute as the XML layer hands it: its text, or Null when the node has none.
qv::Variant NodeAttribute(const QDomNode &node, const QString &name);
// Loads an XML file whole (a regular file of at most 64 MiB, elements nested at most 32 deep);
// white space between elements is dropped, comments are kept.
void LoadXmlDocument(QDomDocument &doc, const QString &path);

class TSertWorkFrm : public QMainWindow {
    Q_OBJECT
public:
    explicit TSertWorkFrm(QWidget *parent = nullptr);
    ~TSertWorkFrm() override;

    // Rebuilds the tree from the catalogue list; with ANoExist only authorities that lack a
    // certificate. Nothing happens before the first check.
    void UpdateTree(bool ANoExist);

    // The commands; each raises what fails (the menu, button and box hand it to the error handler).
    void btUpdateSertsClick();
    void btInstallCertsClick();
    void edShowNoInstalledClick();
    void btUpdateXMLClick();
    void FormShow();
    void FormHide();

    TCAList *CAList() const { return FCAList.get(); }

    // Components.
    QMenuBar *dxBarManager1 = nullptr;
    QMenu *btnService = nullptr;
    QAction *btUpdateXML = nullptr;
    QAction *btUpdateSerts = nullptr;
    QDockWidget *dpUpdateSerts = nullptr;
    QTreeWidget *tlCertList = nullptr;
    QCheckBox *edShowNoInstalled = nullptr;
    QPushButton *btInstallCerts = nullptr;
    QDockWidget *dpXMLUpdate = nullptr;
    QTableView *cxGrid1DBTableView1 = nullptr;
    QDockWidget *dxDockPanel1 = nullptr;
    QPlainTextEdit *edDebug = nullptr;
    std::unique_ptr<qv::mdb::TADODataSet> ADODataSet;
    qv::mdb::TDataSetModel *DataSource1 = nullptr;

    enum Column { clName = 0, clTown = 1, clInstalled = 2, clID = 3 };

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void AddCANode(TCAInfo *CA);
    void ShowPanel(QDockWidget *panel);
    QDomElement FindCANode(const QDomElement &root) const;

    std::unique_ptr<TCAList> FCAList;
    bool FPlaced = false;

    friend void AddDebugLine(const QString &S);
    friend class TDeferredMemoView;
    // Set while a check runs (nothing is painted then): the memo's last line is brought into view
    // once at its end while every line fits the memo's width.
    bool FDeferMemoView = false;
    bool FMemoViewPending = false;
};

// Appends a line to the memo of the one root-certificate window and scrolls it into view.
void AddDebugLine(const QString &S);

extern TSertWorkFrm *SertWorkFrm;
