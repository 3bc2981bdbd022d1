// The website pages: server-rendered HTML that works without JavaScript,
// served beside the API. Only the server's own .cpp files include this (it
// includes httplib).
#pragma once

#include <httplib.h>

#include "service/service.h"

namespace tavrin::server::web {

// Adds the website pages (login, dashboard, legal, settings, checkout).
void addPages(httplib::Server& srv, Service& svc);

}  // namespace tavrin::server::web
