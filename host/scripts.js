// Stand-in for the host's user-interface script.
const form = document.getElementById("session-form");

function selectedStrategy() {
    return document.getElementById("strategy").value;
}

function showLog(text) {
    const log = document.getElementById("log");
    if (text) {
        log.textContent = text;
    }
}

form.addEventListener("submit", function (event) {
    event.preventDefault();
    showLog("Starting " + selectedStrategy());
});
