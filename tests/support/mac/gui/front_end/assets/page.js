// Test pages report what they saw through their title, which the test waits on.
window.report = (value) => { document.title = JSON.stringify(value); };
window.call = (name, args) => window.pelorin.invoke(name, args).then(
  (value) => report({ ok: true, value }), (error) => report({ ok: false, error }));
