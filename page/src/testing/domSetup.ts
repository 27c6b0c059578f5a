// Runs before every test file. The test DOM gives an element's whole markup
// as its text (`String(element)`), where a browser gives "[object
// HTMLDivElement]". The UI kit's popper positioning asks for that text many
// times per update, to tell a window from an element: every select and
// tooltip serialised the page around it again and again, which made half of
// the time of the tests that render whole pages. Elements read as they do in
// a browser.
if (typeof Element !== 'undefined' && typeof Node !== 'undefined') {
  Object.defineProperty(Element.prototype, 'toString', {
    value: Node.prototype.toString,
    writable: true,
    configurable: true,
  })
}
