// The guide's motion as CSS: a damped spring sampled into a linear() easing, and the card entrance timing.

/** Position (0 → 1) of a unit-mass spring released from rest at 0 towards 1, at time t seconds. */
export function springPosition(stiffness: number, damping: number, t: number): number {
  const w0 = Math.sqrt(stiffness);
  const zeta = damping / (2 * w0);
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    return 1 - Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
  }
  // Critically damped or slower: no oscillation.
  return 1 - Math.exp(-w0 * t) * (1 + w0 * t);
}

/**
 * A CSS transition that follows the spring: its duration (until it stays within 0.1 % of the end) and a linear()
 * easing through samples of its curve.
 */
export function springTransition(stiffness: number, damping: number, samples = 40): { durationMs: number; easing: string } {
  const step = 1 / 240;
  let settled = 0;
  for (let t = 0; t < 5; t += step) {
    if (Math.abs(1 - springPosition(stiffness, damping, t)) > 0.001) settled = t + step;
  }
  const points: string[] = [];
  for (let i = 0; i <= samples; i += 1) {
    const value = i === samples ? 1 : springPosition(stiffness, damping, (settled * i) / samples);
    points.push(String(Math.round(value * 10000) / 10000));
  }
  return { durationMs: Math.round(settled * 1000), easing: `linear(${points.join(', ')})` };
}

/** The tab pill's spring. */
export const PILL_SPRING = springTransition(420, 34);

/** Cards enter one after another: the delay of the card at `index`, in seconds. */
export function cardDelay(index: number): number {
  return 0.04 + index * 0.05;
}
