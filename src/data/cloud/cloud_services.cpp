/*
 * Builds the cloud services from the app configuration: the Microsoft and Google sign-ins share
 * one browser opener and one token store, and the OneNote and Google Docs clients each use the
 * matching sign-in.
 */
#include "data/cloud/cloud_services.h"

#include "core/app_config.h"
#include "data/cloud/onenote_html.h"

namespace quorlin {

namespace {
// " a.com, ,b.com" gives a.com and b.com; an unset or blank value falls back to the default hosts.
QStringList shareHosts(const AppConfig& config) {
    QStringList hosts;
    for (const QString& h : config.value("onenote_share_hosts").split(',', Qt::SkipEmptyParts))
        if (!h.trimmed().isEmpty()) hosts << h.trimmed();
    return hosts.isEmpty() ? onenote::defaultShareHosts() : hosts;
}
} // namespace

CloudServices::CloudServices(const AppConfig& config, ProtectedStore& store, QNetworkAccessManager& network,
                             const Clock& clock, Scheduler& scheduler, std::unique_ptr<BrowserOpener> browser,
                             QObject* parent)
    : QObject(parent), _browser(browser ? std::move(browser) : std::make_unique<SystemBrowserOpener>()),
      _tokens(store), _microsoft(std::make_unique<OAuthBase>(microsoftSettings(config), _tokens, network,
                                                             clock, scheduler, *_browser)),
      _google(
          std::make_unique<OAuthBase>(googleSettings(config), _tokens, network, clock, scheduler, *_browser)),
      _oneNote(*_microsoft, network, clock, scheduler,
               {config.value("graph_base_url"), shareHosts(config)}),
      _googleDocs(*_google, network, scheduler,
                  {config.value("google_docs_base_url")}) {}

CloudServices::~CloudServices() = default;

} // namespace quorlin
