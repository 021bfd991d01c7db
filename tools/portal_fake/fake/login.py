"""The portal's login page, the first page after login and the main page.

  /esurvey/                       login page: inputs with placeholders "Username" and "Password",
                                  the image button #imbLogin (a form post-back). Wrong credentials
                                  answer the same page with an alert; right ones redirect to the
                                  first page with a query string that later pages carry on.
  /esurvey/frmFirstPage.aspx      overlays ".modal.show" and ".acc-embed"; #btnEnter appears late
                                  and refuses to post while an overlay is still in the document.
  /esurvey/frmMain.aspx           calls window.open on load; #imbBilling opens several windows,
                                  the billing page (through the bypass page) among them.

Scenario settings (STATE.config):
  username, password          the one account that signs in
  enter_delay_ms              #btnEnter appears this late on the first page (800)
  billing_open_urls           what #imbBilling passes to window.open, in order; "{query}" is
                              replaced by the query of the signed-in session
                              (["frmNews.aspx?id=7", "../BillingSurvey/bypassloginToBilling.aspx?{query}",
                                "frmHelp.aspx"])
  login_alert                 the alert text after wrong credentials
  login_button_alert          an alert raised by #imbLogin itself before it posts ("" for none)
  login_missing               "password" or "button": the login page lacks that element

Records: "login" {username, ok}, "enter" {overlays_present}, "main" {}.
The session is signed in only after a right login; every later page redirects to the login page
otherwise.
"""
import html
import json
import secrets

from .core import STATE, Response, route

LOGIN_PATH = "/esurvey/"
FIRST_PATH = "/esurvey/frmFirstPage.aspx"
MAIN_PATH = "/esurvey/frmMain.aspx"

DEFAULTS = {
    "enter_delay_ms": 800,
    "billing_open_urls": ["frmNews.aspx?id=7", "../BillingSurvey/bypassloginToBilling.aspx?{query}", "frmHelp.aspx"],
    "login_alert": "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง",
}


def setting(name):
    return STATE.config.get(name, DEFAULTS.get(name))


def esc(text):
    return html.escape(str(text), quote=True)


def js(text):
    return json.dumps(text, ensure_ascii=False).replace("<", "\\u003c")


def viewstate():
    return secrets.token_urlsafe(48)


def hidden_fields():
    return ('<div class="aspNetHidden">'
            '<input type="hidden" name="__EVENTTARGET" id="__EVENTTARGET" value="">'
            '<input type="hidden" name="__EVENTARGUMENT" id="__EVENTARGUMENT" value="">'
            f'<input type="hidden" name="__VIEWSTATE" id="__VIEWSTATE" value="{viewstate()}">'
            '</div>'
            "<script>function __doPostBack(t, a) { var f = document.forms['form1'];"
            " f.__EVENTTARGET.value = t; f.__EVENTARGUMENT.value = a; f.submit(); }</script>")


def page(title, body, head=""):
    return ('<!DOCTYPE html><html lang="th"><head><meta charset="utf-8">'
            f"<title>{esc(title)}</title>{head}</head><body>{body}</body></html>")


def redirect(location, request=None):
    return Response("", status=302, headers=[("Location", location)])


def signed_in(request):
    return bool(request.session.get("signed_in"))


def decoy_cookies():
    # Cookies whose names resemble the session cookie: a client must pick the exact name.
    return [("Set-Cookie", f"asp.net_sessionid=decoy{secrets.token_hex(4)}; path=/"),
            ("Set-Cookie", f"ASP.NET_SessionId_Old={secrets.token_hex(6)}; path=/esurvey"),
            ("Set-Cookie", "ASP.NET_SessionIdX=not-the-session; path=/")]


def login_page(alert=None):
    script = f"<script>alert({js(alert)});</script>" if alert else ""
    button_alert = setting("login_button_alert")
    onclick = f' onclick="{esc("alert(" + js(button_alert) + ");")}"' if button_alert else ""
    missing = setting("login_missing")
    body = ('<form method="post" action="./" id="form1" accept-charset="utf-8">' + hidden_fields() +
            '<div class="login-box"><h2>Vorta e-Survey</h2>'
            '<input name="txtUsername" type="text" id="txtUsername" placeholder="Username" autocomplete="off">'
            + ("" if missing == "password" else
               '<input name="txtPassword" type="password" id="txtPassword" placeholder="Password">')
            + ("" if missing == "button" else
               '<input type="image" name="imbLogin" id="imbLogin" src="data:image/gif;base64,'
               'R0lGODlhAQABAAAAACwAAAAAAQABAAA=" alt="LOGIN" style="width:80px;height:24px"' + onclick + ">")
            + "</div></form>" + script)
    return Response(page("Login", body), headers=decoy_cookies())


@route("GET", LOGIN_PATH)
def login_get(request):
    return login_page()


@route("POST", LOGIN_PATH)
def login_post(request):
    fields = dict(request.form())
    username = fields.get("txtUsername", "")
    password = fields.get("txtPassword", "")
    pressed = "imbLogin.x" in fields or fields.get("__EVENTTARGET") == "imbLogin"
    ok = pressed and username == STATE.config.get("username") and password == STATE.config.get("password")
    STATE.record("login", username=username, ok=ok)
    if not ok:
        return login_page(alert=setting("login_alert"))
    request.session["signed_in"] = True
    request.session["query"] = f"uid={secrets.token_hex(4)}&ticket={secrets.token_hex(8)}"
    response = redirect(FIRST_PATH + "?" + request.session["query"])
    response.headers.append(("Set-Cookie", f".ASPXAUTH={secrets.token_hex(16)}; path=/; HttpOnly"))
    return response


@route("GET", FIRST_PATH)
def first_get(request):
    if not signed_in(request):
        return redirect(LOGIN_PATH)
    delay = int(setting("enter_delay_ms"))
    body = (f'<form method="post" action="frmFirstPage.aspx?{esc(request.raw_query)}" id="form1">' + hidden_fields() +
            '<div id="enterSlot"></div></form>'
            '<div class="modal fade show" style="display:block;position:fixed;inset:0;z-index:1050;'
            'background:rgba(0,0,0,.5)"><div class="modal-dialog">ประกาศ: ระบบจะปิดปรับปรุง</div></div>'
            '<div class="acc-embed" style="position:fixed;inset:0;z-index:1060">accessibility</div>'
            '<div class="modal fade" style="display:none">hidden modal stays</div>'
            "<script>setTimeout(function () {"
            " var b = document.createElement('input'); b.type = 'submit'; b.name = 'btnEnter'; b.id = 'btnEnter';"
            " b.value = 'เข้าสู่ระบบ';"
            " b.onclick = function () { var o = document.querySelector('.modal.show, .acc-embed');"
            " document.getElementById('overlayFlag').value = o ? '1' : '0'; return !o; };"
            " var f = document.createElement('input'); f.type = 'hidden'; f.name = 'overlayFlag'; f.id = 'overlayFlag';"
            " document.getElementById('enterSlot').append(b, f);"
            f" }}, {delay});</script>")
    return Response(page("Welcome", body))


@route("POST", FIRST_PATH)
def first_post(request):
    if not signed_in(request):
        return redirect(LOGIN_PATH)
    fields = dict(request.form())
    if "btnEnter" not in fields:
        return first_get(request)
    STATE.record("enter", overlays_present=fields.get("overlayFlag") == "1")
    return redirect(MAIN_PATH + "?" + request.session.get("query", ""))


@route("GET", MAIN_PATH)
def main_get(request):
    if not signed_in(request):
        return redirect(LOGIN_PATH)
    STATE.record("main")
    query = request.session.get("query", "")
    urls = [str(u).replace("{query}", query) for u in setting("billing_open_urls")]
    opens = " ".join(f"window.open({js(u)}, '_blank');" for u in urls)
    body = (f'<form method="post" action="frmMain.aspx?{esc(query)}" id="form1">' + hidden_fields() +
            '<table><tr><td><input type="image" name="imbUpload" id="imbUpload" alt="Upload" src="data:,"></td>'
            f'<td><input type="image" name="imbBilling" id="imbBilling" alt="Billing" src="data:," '
            f'onclick="{esc(opens)} return false;"></td></tr></table></form>'
            "<script>window.open('frmAnnouncement.aspx', 'news', 'width=400,height=300');</script>")
    return Response(page("Main", body))
