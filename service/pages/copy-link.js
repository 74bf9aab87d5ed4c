// The picture page's "Copy link" button: the address onto the clipboard. Where the browser
// gives no clipboard to a page (plain http to another machine), the address is selected for
// the user to copy.
"use strict";
document.addEventListener("DOMContentLoaded", function () {
  var button = document.getElementById("copy-link");
  var field = document.getElementById("link");
  if (!button || !field)
    return;
  button.hidden = false;
  function said(text) {
    button.textContent = text;
    setTimeout(function () { button.textContent = "Copy link"; }, 2000);
  }
  function byHand() {
    field.focus();
    field.select();
    var copied = false;
    try { copied = document.execCommand("copy"); } catch (e) { copied = false; }
    said(copied ? "Copied" : "Press Ctrl+C to copy");
  }
  button.addEventListener("click", function () {
    if (navigator.clipboard && window.isSecureContext)
      navigator.clipboard.writeText(field.value).then(function () { said("Copied"); }, byHand);
    else
      byHand();
  });
});
