// Puts the dark theme on the root element while the head is read, so a dark page never
// flashes light before the main script runs.
try {
  if (localStorage.getItem('theme') === 'dark') document.documentElement.classList.add('dark');
} catch (error) {
  console.error('Failed to load theme script', error);
}
