// Template metadata by template id: whether the page holds its thumbnail, its category and its
// video id. Rows join here together with their thumbnails.
window.TEMPLATE_META = window.TEMPLATE_META || {};
