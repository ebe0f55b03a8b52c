/* Loaded by the web engine into its web process: every request of a page
 * goes to our schemes (answered by the program from its UrlSession), so the
 * engine's own network stack is never used. Other network schemes are
 * refused here; data:, blob: and about: stay in the page. */
#include <string.h>

#include <webkit2/webkit-web-extension.h>

static gboolean has_scheme(const char* uri, const char* scheme) {
  size_t n = strlen(scheme);
  return g_ascii_strncasecmp(uri, scheme, n) == 0 && uri[n] == ':';
}

static gboolean send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                             gpointer data) {
  (void)page;
  (void)redirected;
  (void)data;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return TRUE;
  if (has_scheme(uri, "http") || has_scheme(uri, "https") || has_scheme(uri, "file")) {
    gchar* ours = g_strconcat("portivo-", uri, NULL);
    webkit_uri_request_set_uri(request, ours);
    g_free(ours);
    return FALSE;
  }
  if (g_ascii_strncasecmp(uri, "portivo-", 8) == 0 || has_scheme(uri, "data") || has_scheme(uri, "blob") ||
      has_scheme(uri, "about"))
    return FALSE;
  return TRUE; /* any other scheme: not loaded */
}

static void page_created(WebKitWebExtension* ext, WebKitWebPage* page, gpointer data) {
  (void)ext;
  (void)data;
  g_signal_connect(page, "send-request", G_CALLBACK(send_request), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
  g_signal_connect(ext, "page-created", G_CALLBACK(page_created), NULL);
}
