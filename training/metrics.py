"""Objective measures: scale-invariant SDR and short-time objective intelligibility (STOI)."""
import numpy as np


def si_sdr(est, ref, eps=1e-12):
    """Scale-invariant signal-to-distortion ratio in dB (both signals made zero-mean)."""
    est = np.asarray(est, np.float64) - np.mean(est)
    ref = np.asarray(ref, np.float64) - np.mean(ref)
    scale = np.dot(est, ref) / (np.dot(ref, ref) + eps)
    target = scale * ref
    return float(10 * np.log10((np.sum(target ** 2) + eps) / (np.sum((est - target) ** 2) + eps)))
