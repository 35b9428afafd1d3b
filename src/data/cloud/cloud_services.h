#pragma once

#include "data/cloud/browser_opener.h"
#include "data/cloud/cloud_auth.h"
#include "data/cloud/google_docs_client.h"
#include "data/cloud/onenote_client.h"

#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace quorlin {

class AppConfig;
class ProtectedStore;

// The cloud-document accounts and clients of one run: one token store, the Microsoft and Google sign-ins
// (built from the configuration) and the OneNote and Google Docs clients over them. The browser is the
// system's unless a test hands in its own.
class CloudServices : public QObject {
    Q_OBJECT
public:
    CloudServices(const AppConfig& config, ProtectedStore& store, QNetworkAccessManager& network,
                  const Clock& clock, Scheduler& scheduler, std::unique_ptr<BrowserOpener> browser = nullptr,
                  QObject* parent = nullptr);
    ~CloudServices() override;

    OAuthBase& microsoft() { return *_microsoft; }
    OAuthBase& google() { return *_google; }
    SecureTokenStore& tokens() { return _tokens; }
    OneNoteClient& oneNote() { return _oneNote; }
    GoogleDocsClient& googleDocs() { return _googleDocs; }

private:
    std::unique_ptr<BrowserOpener> _browser;
    SecureTokenStore _tokens;
    std::unique_ptr<OAuthBase> _microsoft;
    std::unique_ptr<OAuthBase> _google;
    OneNoteClient _oneNote;
    GoogleDocsClient _googleDocs;
};

} // namespace quorlin
