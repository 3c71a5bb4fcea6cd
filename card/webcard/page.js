(function () {
  'use strict';
  var card = JSON.parse(document.getElementById('card-data').textContent);
  function $(id) { return document.getElementById(id); }
  var stage = $('stage'), coverView = $('cover'), greetingView = $('greeting');
  var coverFrame = $('cover-frame'), greetingFrame = $('greeting-frame');
  var coverImg = $('cover-img'), backgroundImg = $('background-img');
  var region = $('region'), panel = $('panel'), text = $('text'), link = $('link'), hint = $('hint');
  var soundButton = $('sound');
  var tracks = [$('music'), $('voice')].filter(Boolean);
  var music = $('music'), voice = $('voice');
  var reduceMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  // Everything the sender wrote goes in as text, never as markup.
  text.textContent = card.text;
  var font = card.font;
  panel.style.fontFamily = font.family;
  if (font.bold) panel.style.fontWeight = '700';
  if (font.italic) panel.style.fontStyle = 'italic';
  var decoration = [];
  if (font.underline) decoration.push('underline');
  if (font.strikeout) decoration.push('line-through');
  if (decoration.length) text.style.textDecoration = decoration.join(' ');
  text.style.color = font.color;
  panel.className = card.panel;
  if (card.opacity < 1) stage.style.opacity = String(card.opacity);

  if (card.link.text) {
    link.textContent = card.link.text;
    if (card.link.href) {
      link.href = card.link.href;
      link.rel = 'noopener noreferrer';
      // A web address opens beside the card; a mail address goes to the mail program.
      if (!/^mailto:/i.test(card.link.href)) link.target = '_blank';
    }
    link.hidden = false;
    region.classList.add('with-link');
  }

  // Each picture fills as much of the window as it can without being cut, and is enlarged at
  // most half again over its own size.
  function fit(frame, img) {
    var w = img.naturalWidth, h = img.naturalHeight;
    if (!w || !h) return;
    var vw = document.documentElement.clientWidth || window.innerWidth;
    var vh = window.innerHeight || document.documentElement.clientHeight;
    var pad = Math.min(32, Math.max(8, 0.03 * Math.min(vw, vh)));
    var scale = Math.min((vw - 2 * pad) / w, (vh - 2 * pad) / h, 1.5);
    if (!(scale > 0)) return;
    frame.style.width = Math.max(1, Math.floor(w * scale)) + 'px';
    frame.style.height = Math.max(1, Math.floor(h * scale)) + 'px';
    frame.classList.add('sized');
  }
  // The greeting keeps its size where it fits. On a small screen it gives way down to a size
  // that still reads well, and scrolls inside its box beyond that; large type never leaves
  // fewer than a dozen or so characters a line.
  var MinTextPx = 12;
  function fits() {
    return panel.scrollHeight <= panel.clientHeight + 1 && panel.scrollWidth <= panel.clientWidth + 1;
  }
  function fitText() {
    var size = Math.min(font.sizePt * 96 / 72, Math.max(MinTextPx, region.clientWidth * 0.12));
    panel.style.fontSize = size + 'px';
    if (card.scroll && !reduceMotion) return;
    var low = Math.min(size, MinTextPx), high = size;
    if (fits() || !(region.clientWidth > 0)) return;
    for (var i = 0; i < 10 && high - low > 0.25; ++i) {
      var middle = (low + high) / 2;
      panel.style.fontSize = middle + 'px';
      if (fits()) low = middle; else high = middle;
    }
    panel.style.fontSize = low + 'px';
  }
  function layout() {
    fit(coverFrame, coverImg);
    fit(greetingFrame, backgroundImg);
    fitText();
  }
  [coverImg, backgroundImg].forEach(function (img) {
    if (img.complete) layout(); else img.addEventListener('load', layout);
  });
  window.addEventListener('resize', layout);
  layout();
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(layout);

  // Browsers refuse sound before the recipient's first click, tap or key.
  var soundStarted = false;
  function play(track) {
    var p = track.play();
    if (p && p.catch) p.catch(function () {});
  }
  function playing() {
    return tracks.some(function (t) { return !t.paused && !t.ended; });
  }
  function startSound() {
    if (soundStarted || !tracks.length) return;
    soundStarted = true;
    tracks.forEach(play);
  }
  function toggleSound() {
    if (!soundStarted) {
      startSound();
    } else if (playing()) {
      tracks.forEach(function (t) { t.pause(); });
    } else {
      var finished = tracks.every(function (t) { return t.ended; });
      tracks.forEach(function (t) {
        if (finished) { t.currentTime = 0; play(t); } else if (!t.ended) play(t);
      });
    }
    showButton();
  }
  function showButton() {
    var on = soundStarted && playing();
    soundButton.classList.toggle('off', !on);
    soundButton.setAttribute('aria-label', on ? 'Pause sound' : 'Play sound');
  }
  tracks.forEach(function (t) {
    ['play', 'pause', 'ended'].forEach(function (e) { t.addEventListener(e, showButton); });
  });
  // The music steps back while the voice speaks.
  if (music && voice) {
    voice.addEventListener('play', function () { music.volume = 0.3; });
    ['pause', 'ended'].forEach(function (e) { voice.addEventListener(e, function () { music.volume = 1; }); });
  }
  if (tracks.length) {
    soundButton.hidden = false;
    showButton();
    soundButton.addEventListener('click', function (e) { e.stopPropagation(); toggleSound(); });
  }

  var touch = window.matchMedia && window.matchMedia('(hover: none) and (pointer: coarse)').matches;
  var press = touch ? 'Tap' : 'Click';
  var hintText = card.manual ? press + (tracks.length ? ' to open your card, with sound' : ' to open your card')
                             : (tracks.length ? press + ' anywhere for sound' : '');
  if (hintText) { hint.textContent = hintText; hint.hidden = false; }

  var opened = false;
  function open() {
    if (opened) return;
    opened = true;
    hint.classList.add('gone');
    coverView.classList.add('off');
    coverView.setAttribute('aria-hidden', 'true');
    greetingView.classList.remove('off');
    greetingView.setAttribute('aria-hidden', 'false');
    stage.classList.add('open');
    startScrolling();
  }

  function startScrolling() {
    if (!card.scroll || reduceMotion) return;
    panel.classList.add('scrolling');
    var lineHeight = parseFloat(getComputedStyle(text).lineHeight) || 18;
    // Speed 1 moves a quarter of a line a second, speed 10 two and a half lines.
    var speed = lineHeight * 0.25 * card.speed;
    var y = panel.clientHeight * 0.3, last = null;
    function step(now) {
      if (last !== null) y -= Math.min(0.1, (now - last) / 1000) * speed;
      last = now;
      if (y < -text.offsetHeight) y = panel.clientHeight;
      text.style.transform = 'translateY(' + y.toFixed(1) + 'px)';
      window.requestAnimationFrame(step);
    }
    window.requestAnimationFrame(step);
  }

  function activate(e) {
    if (e.target.closest && e.target.closest('a[href], button')) return;
    startSound();
    if (!card.manual) { hint.classList.add('gone'); return; }
    open();
  }
  stage.addEventListener('click', activate);
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    if (e.target.closest && e.target.closest('a[href], button')) return;
    e.preventDefault();
    activate(e);
  });
  if (!card.manual) window.setTimeout(open, card.autoShowMs);
})();
