// A private home with a device identity, a fresh test CA trusted through SSL_CERT_FILE, and an
// orvane-adminsim process that knows the device's secret and whose signing key the product
// trusts through VELMO_SIGNING_PUBLIC_KEY.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/identity/identity.h"
#include "app/identity/identity_fixture.h"
#include "app/state/profile.h"
#include "base/base64.h"
#include "support/adminsim.h"

namespace orvane::testing {

// Builds the world an admin link test runs in: environment, then certificate authority, simulated
// server, trusted signing key and device identity, each step using what the earlier ones made. The
// device is registered last, because registration sends its id and secret to the simulator's
// control endpoint. The admin URL is deliberately not set here, so a derived test calls
// use_admin_url() when it wants the product to reach the server.
class AdminLinkTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    // Proxy settings inherited from the shell could send requests meant for the local simulator
    // elsewhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(name);
    ca = std::make_unique<TestCa>(root_, "test-ca");
    const auto [cert, key] = ca->issue("server", "localhost");
    set_env("SSL_CERT_FILE", ca->cert().string());
    ::unsetenv("SSL_CERT_DIR");
    sim = std::make_unique<AdminSim>(root_, cert, key);
    set_env("VELMO_SIGNING_PUBLIC_KEY", sim->public_key());
    device = app::identity::load_identity().second;
    register_device(*sim);
  }

  // The secret travels as base64url text because the JSON body cannot carry raw bytes.
  void register_device(const AdminSim& server) const {
    server.control(
        "/control/device",
        {{"device_id", device.device_id},
         {"secret", base::b64url_encode(app::identity::get_device_credential_bytes(device))}});
  }

  void use_admin_url(const std::string& url) const { set_env("VELMO_ADMIN_URL", url); }

  // A profile that passes validation.
  static app::state::TraderProfile desk_profile(int version = 3) {
    return app::state::TraderProfile{.profile_name = "Desk A",
                                     .profile_version = version,
                                     .instrument = "25-10",
                                     .excel_workbook = "C:\\Desk\\Book1.xlsx",
                                     .excel_sheet = "Sheet1",
                                     .yield_input_cell = "D19",
                                     .pnl_cell = "E19",
                                     .velmo_chat_title = "채권 데스크"};
  }

  // Members are destroyed in reverse order, so the simulator goes before the CA that issued its
  // certificate.
  std::unique_ptr<TestCa> ca;
  std::unique_ptr<AdminSim> sim;
  app::identity::DeviceRecord device;
};

}  // namespace orvane::testing
